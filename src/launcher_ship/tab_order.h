#pragma once
// The window's Tab order is the reading order of its parts: the header (the chip), the run card
// (Refresh, the script dropdown, play/stop, the timer pill), the settings card's radios and
// checks as listed, the log card (Open logs, Find, Save log…, Clear, the open find bar's field
// and links, the log, the new-lines pill). Each part lists its own stops; the window chains the
// lists. Parts made later (the chip at sign-in, a rebuilt settings panel) join the focus chain
// at its end, so whoever makes them calls order_window_tabs again.

#include <QList>

class QWidget;

namespace launcher_ship {

// Puts `stops` in this order after `window` (the first Tab from the window itself goes to the
// first stop).
void chain_tab_stops(QWidget* window, const QList<QWidget*>& stops);

// The main window's parts' stops, chained; nothing for a window that is not a launcher.
void order_window_tabs(QWidget* window);

}  // namespace launcher_ship
