/*
 * Rebuilds the arguments from the process's wide command line, each converted to UTF-8; when
 * parsing fails it falls back to the narrow argv.
 */
#include "mirelune_auth/cli_args.h"

#include "mirelune_os/win32.h"

#include <shellapi.h>

#include <filesystem>

#include "mirelune_auth/text.h"

namespace mirelune_auth {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(path_utf8(std::filesystem::path(wide[i])));
    // The array is one block freed with LocalFree.
    LocalFree(wide);
    return args;
}

}  // namespace mirelune_auth
