// Rendering the main window's three cards (run, settings, log) at the 96-dpi and 192-dpi window
// sizes, as a ratio of Pillow drawing and resampling the same rounded rectangles in this run.
//
// Card sizes come from the window layout: header = 14 + max(56, its content) + 8 px (78 at 96
// dpi, about 100 at 192); the rest is shared 3 : 2 between the middle row and the log row; the
// middle row has 22 px side padding, a run card of 300 px plus a 10 px gap, the settings card
// taking the remaining width; the log card has 22 px side padding and 12 + 18 px above/below.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"

namespace {

struct Size {
    int w, h;
};

std::vector<Size> cards_for(int win_w, int win_h, int header) {
    const int rest = win_h - header;
    const int middle = rest * 3 / 5;
    const int log = rest - middle - 12 - 18;
    const int settings = win_w - 44 - 310;
    return {{300, middle}, {settings, middle}, {win_w - 44, log}};
}

const std::map<std::string, std::vector<Size>> kSets = {
    {"96dpi_1011x699", cards_for(1011, 699, 78)},
    {"192dpi_1760x1216", cards_for(1760, 1216, 100)},
};

void render_cards(benchmark::State& state, const std::vector<Size>& cards) {
    for (auto _ : state) {
        for (const Size& s : cards) {
            QImage image = ui_chrome::rounded_rect_image(
                s.w, s.h, 16, std::string_view(ui_chrome::PANEL), std::string_view(ui_chrome::LINE),
                1.25, std::string_view(ui_chrome::BG));
            benchmark::DoNotOptimize(image.constBits());
        }
    }
}

// Keeps the median real time of each benchmark, in milliseconds.
class Collect : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string base = name.substr(0, name.find('/'));
            ms[base] = r.GetAdjustedRealTime();  // unit set to milliseconds below
        }
    }
};

double pillow_ms(const std::vector<Size>& cards) {
    QStringList args{MIRELUNE_BENCH_DIR "/pil_cards.py", "15"};
    for (const Size& s : cards) args << QString("%1x%2").arg(s.w).arg(s.h);
    QProcess py;
    py.start("/usr/bin/python3", args);
    if (!py.waitForFinished(120000) || py.exitCode() != 0) return -1;
    return QString::fromUtf8(py.readAllStandardOutput()).trimmed().toDouble();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const auto& [name, cards] : kSets) {
        for (const Size& s : cards) std::printf("%s card %dx%d\n", name.c_str(), s.w, s.h);
        benchmark::RegisterBenchmark(name.c_str(), render_cards, cards)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.5);
    }
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool all_ok = true;
    for (const auto& [name, cards] : kSets) {
        const double pil = pillow_ms(cards);
        const auto it = reporter.ms.find(name);
        if (pil <= 0 || it == reporter.ms.end()) {
            std::printf("%s: Pillow anchor unavailable\n", name.c_str());
            all_ok = false;
            continue;
        }
        const double ratio = it->second / pil;
        std::printf("%s: ours %.2f ms, Pillow %.2f ms, ratio %.3f (target <= 0.5)\n", name.c_str(),
                    it->second, pil, ratio);
    }
    return all_ok ? 0 : 1;
}
