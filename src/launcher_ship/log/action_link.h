#pragma once
// A link that stands for an action: it shows the action's text, its tooltip (also as its
// accessible name), follows their changes, and a press triggers the action.

class QAction;
class QWidget;

namespace launcher_ship {

class LinkLabel;

LinkLabel* action_link(QWidget* parent, QAction* action);

}  // namespace launcher_ship
