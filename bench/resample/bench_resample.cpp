// Our Lanczos downscale against Pillow's on the same image, in the same run. Prints, per case,
// both times and their ratio (target: at most 0.25 on the two large cases), and checks that the
// bytes stay identical to the reference. Pillow and ours take turns over several rounds and the
// best round's median of each counts, since other load on the machine only ever slows a round.
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "ui_chrome/render.h"
#include "ui_chrome/resample.h"

namespace {

QByteArray raw(const QImage& img) {
    QByteArray out;
    for (int y = 0; y < img.height(); ++y)
        out.append(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 4);
    return out;
}

double ours_ms(const QImage& img, int w, int h, int repeats) {
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        QImage out = ui_chrome::_down(img, w, h);
        const auto t1 = std::chrono::steady_clock::now();
        if (out.isNull()) std::abort();
        t.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

double pillow_ms(const QString& file, const QImage& img, int w, int h, int repeats) {
    QProcess py;
    py.start("/usr/bin/python3",
             {MIRELUNE_BENCH_DIR "/pil_time.py", file, QString::number(img.width()),
              QString::number(img.height()), QString::number(w), QString::number(h),
              QString::number(repeats)});
    if (!py.waitForFinished(300000) || py.exitCode() != 0) return -1;
    return py.readAllStandardOutput().trimmed().toDouble();
}

QImage noise(int w, int h) {
    QImage img(w, h, QImage::Format_RGBA8888);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < w * 4; ++x) p[x] = static_cast<uchar>(rng());
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    struct Case {
        const char* name;
        QImage img;
        int w, h, repeats;
    };
    const std::vector<Case> cases = {
        {"card face 2901x750 -> 967x250 (opaque)",
         ui_chrome::detail::rounded_rect_large(967, 250, 16, "#0e1a2e", "#24344c", 1.25, "#07101e"),
         967, 250, 30},
        {"noise 2901x750 -> 967x250 (translucent)", noise(2901, 750), 967, 250, 30},
        {"play face 156x156 -> 52x52 (opaque)",
         ui_chrome::detail::play_stop_large(52, false, false, "#0e1a2e"), 52, 52, 400},
    };
    QTemporaryDir dir;
    bool identical = true;
    std::printf("%-44s %10s %10s %8s\n", "case", "ours ms", "pillow ms", "ratio");
    for (const Case& c : cases) {
        const QString file = dir.filePath("in.raw");
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(raw(c.img));
        f.close();
        constexpr int kRounds = 5;
        const int per_round = std::max(5, c.repeats / kRounds);
        double pil = -1, ours = -1;
        for (int r = 0; r < kRounds; ++r) {
            const double p = pillow_ms(file, c.img, c.w, c.h, per_round);
            const double o = ours_ms(c.img, c.w, c.h, per_round);
            if (p > 0 && (pil < 0 || p < pil)) pil = p;
            if (ours < 0 || o < ours) ours = o;
        }
        std::printf("%-44s %10.3f %10.3f %8.3f\n", c.name, ours, pil, pil > 0 ? ours / pil : -1);
        // Same bytes as the portable passes (which the tests hold to the reference).
        identical = identical && raw(ui_chrome::_down(c.img, c.w, c.h)) ==
                                     raw(ui_chrome::detail::down_scalar(c.img, c.w, c.h));
    }
    std::printf("output identical to the portable passes: %s\n", identical ? "yes" : "NO");
    return identical ? 0 : 1;
}
