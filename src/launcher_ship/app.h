#pragma once
// The launcher as a program: the process's start-up, the window and the event loop. main() is
// this call alone; tools that drive the window (its start-up measurement, closing it after a
// delay) are programs of their own over the same call.

#include <filesystem>
#include <functional>

namespace launcher_ship {

class Launcher;

// `with_window` sees the window once it is built, before it shows. `root`, when given, is the
// application root instead of the one found beside the executable.
int run_app(int argc, char** argv, const std::function<void(Launcher&)>& with_window = {},
            const std::filesystem::path& root = {});

}  // namespace launcher_ship
