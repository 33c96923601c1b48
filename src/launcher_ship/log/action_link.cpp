#include "launcher_ship/log/action_link.h"

#include <QAction>
#include <QPointer>

#include "launcher_ship/labels.h"

namespace launcher_ship {

LinkLabel* action_link(QWidget* parent, QAction* action) {
    const QPointer<QAction> guard(action);
    LinkLabel* link = make_link(parent, action->text(), [guard] {
        if (guard) guard->trigger();
    });
    // Set only when they change: each set of the accessible name tells a screen reader it changed.
    const auto show = [link, guard] {
        if (!guard) return;
        if (link->text() != guard->text()) link->setText(guard->text());
        if (link->toolTip() != guard->toolTip()) link->setToolTip(guard->toolTip());
        if (link->accessibleName() != guard->toolTip()) link->setAccessibleName(guard->toolTip());
    };
    show();
    QObject::connect(action, &QAction::changed, link, show);
    return link;
}

}  // namespace launcher_ship
