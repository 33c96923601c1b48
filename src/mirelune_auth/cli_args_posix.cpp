/*
 * On POSIX the arguments are copied as they come, one string per entry.
 */
#include "mirelune_auth/cli_args.h"

namespace mirelune_auth {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace mirelune_auth
