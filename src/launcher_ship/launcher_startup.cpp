#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <filesystem>
#include <system_error>

#include "launcher_ship/launcher.h"
#include "launcher_ship/platform/platform.h"
#include "launcher_ship/startup.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {
// A colour reference holds red in the low byte, then green, then blue.
std::uint32_t colour_ref(const char* hex) {
    const Rgba c = _rgba(hex);
    return static_cast<std::uint32_t>(c.r) | (static_cast<std::uint32_t>(c.g) << 8) |
           (static_cast<std::uint32_t>(c.b) << 16);
}
}  // namespace

Launcher::Launcher() : QWidget(nullptr) {
    setWindowTitle(QStringLiteral("MireluneBOT"));
    _apply_hi_dpi();

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(BG));
    setPalette(pal);
    setContentsMargins(0, 0, 0, 0);

    proc = nullptr;
    running_name.clear();
    out_q = std::make_shared<OutputQueue>();
    _logo_img.reset();
    _icon_img.reset();
    _account.reset();
    listed_scripts.clear();
    _login_cover = nullptr;

    _load_brand();
    _build_style();
    _setup_account();

    QTimer::singleShot(20000, this, &Launcher::_refresh_account);
    QTimer::singleShot(10, this, &Launcher::_match_window_chrome);
    QTimer::singleShot(200, this, &Launcher::_poll_status);
    QTimer::singleShot(80, this, &Launcher::_drain_output);
}

Launcher::~Launcher() {
    // A reader waiting on a full queue goes on (dropping what it reads) once the window is gone.
    if (out_q) out_q->close();
}

void Launcher::closeEvent(QCloseEvent* event) {
    // The close button only asks; _on_close decides and destroys the window itself.
    event->ignore();
    _on_close();
}

void Launcher::_apply_hi_dpi() {
    int dpi = 96;
    // winId() creates the native window when it does not exist yet, so the handle is real.
    const auto frame = platform::frame_handle(static_cast<platform::NativeHandle>(winId()));
    const platform::DpiAnswer answer = platform::dpi_for_window(frame);
    if (answer.available) {
        if (answer.dpi > 0) dpi = answer.dpi;
        set_pixels_per_point(dpi / 72.0);
    } else {
        set_pixels_per_point(1.5);
    }
    dpi_ = dpi;
    const WindowSize size = window_size_for_dpi(dpi);
    resize(size.width, size.height);
    setMinimumSize(size.min_width, size.min_height);
}

void Launcher::_match_window_chrome() {
    const auto frame = platform::frame_handle(static_cast<platform::NativeHandle>(winId()));
    platform::set_title_bar_colours(frame, colour_ref(BG), colour_ref(BG), colour_ref(FG));
}

void Launcher::_load_brand() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(LOGO_PATH, ec)) return;
    const QString path = QString::fromStdU16String(LOGO_PATH.u16string());
    auto images = load_logos(path, {48, 32}, this);
    _logo_img = std::move(images[0]);
    _icon_img = std::move(images[1]);
    if (_icon_img) {
        const QIcon icon(*_icon_img);
        setWindowIcon(icon);
        QApplication::setWindowIcon(icon);  // every later top-level window too
    }
}

void Launcher::_build_style() {
    // A flat theme whose defaults are BG behind, FG text and PANEL fields.
    if (QStyle* flat = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(flat);
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Window, QColor(BG));
    pal.setColor(QPalette::WindowText, QColor(FG));
    pal.setColor(QPalette::Base, QColor(PANEL));
    pal.setColor(QPalette::Text, QColor(FG));
    pal.setColor(QPalette::Button, QColor(BG));
    pal.setColor(QPalette::ButtonText, QColor(FG));
    QApplication::setPalette(pal);
    _frame_style = LabelStyle{FONT_UI, 0, false, QString(FG), QString(BG)};
    _title_style = LabelStyle{FONT_UI, 15, true, QString(FG), QString(BG)};
}

}  // namespace launcher_ship
