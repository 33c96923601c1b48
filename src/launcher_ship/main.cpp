/*
 * Marks the process as running, then returns the app's exit status.
 */
#include "launcher_ship/app.h"
#include "launcher_ship/platform/running_mark.h"

int main(int argc, char** argv) {
    launcher_ship::platform::mark_running();
    return launcher_ship::run_app(argc, argv);
}
