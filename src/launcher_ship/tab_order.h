#pragma once
// The window's Tab order, in reading order: the header's chip, the run card (Refresh, the script
// dropdown, play/stop), the settings card's radios and checks as listed, the log card (Open logs, Find,
// Save log…, Clear, the open find bar's field and links, the log, the new-lines pill). Parts
// made later (the chip at sign-in, a rebuilt settings panel) join the focus chain at its end,
// so whoever makes them calls this again.

class QWidget;

namespace launcher_ship {

void order_window_tabs(QWidget* window);

}  // namespace launcher_ship
