#pragma once
// The command line as UTF-8 texts: argv as it is on POSIX; on Windows the wide command line,
// since argv there is in the ANSI code page and loses what it cannot hold.

#include <string>
#include <vector>

namespace mirelune_auth {

std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace mirelune_auth
