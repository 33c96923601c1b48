#pragma once
// The main window. One class; its members are grouped by concern below, and the method bodies
// live in one launcher_<concern>.cpp each.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "launcher_ship/catalog.h"
#include "launcher_ship/output_queue.h"

class QProcess;
class QCloseEvent;

namespace mirelune_auth {
struct Session;
}

namespace launcher_ship {

class Launcher : public QWidget {
    Q_OBJECT
public:
    Launcher();
    ~Launcher() override;

    // ---- start-up (launcher_startup.cpp)
    void _apply_hi_dpi();
    void _match_window_chrome();
    void _load_brand();
    void _build_style();

    // ---- runner (launcher_runner.cpp)
    void _drain_output();
    void _on_close();

    // ---- status (launcher_status.cpp)
    void _poll_status();

    // ---- layout (launcher_layout.cpp)
    void _build();

    // ---- account flow (launcher_account.cpp)
    void _setup_account();
    void _refresh_account();

    // Label styles of the flat theme: the frame style and the title style.
    struct LabelStyle {
        QString font_family;
        double points = 0;
        bool bold = false;
        QString fg, bg;
    };

    // ---- start-up state
    int dpi_ = 96;
    std::optional<QPixmap> _logo_img;  // 48-pixel header logo
    std::optional<QPixmap> _icon_img;  // 32-pixel window icon
    LabelStyle _frame_style;
    LabelStyle _title_style;

    // ---- runner state
    QProcess* proc = nullptr;
    QString running_name;
    std::shared_ptr<OutputQueue> out_q;

    // ---- account state
    std::shared_ptr<const mirelune_auth::Session> _account;
    std::vector<CatalogEntry> listed_scripts;
    QWidget* _login_cover = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace launcher_ship
