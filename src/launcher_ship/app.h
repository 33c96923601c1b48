#pragma once
// The launcher as a program: the process's start-up, the window and the event loop. main() is
// this call alone; tools that drive the window (its start-up measurement, closing it after a
// delay) are programs of their own over the same call.

#include <functional>

namespace launcher_ship {

class Launcher;
struct LauncherEnvironment;

// `with_window` sees the window once it is built, before it shows; `with_environment` changes
// the start-up values before the window takes them (a driver's application root, its download).
int run_app(int argc, char** argv, const std::function<void(Launcher&)>& with_window = {},
            const std::function<void(LauncherEnvironment&)>& with_environment = {});

}  // namespace launcher_ship
