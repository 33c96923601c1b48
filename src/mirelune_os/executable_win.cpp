#include "mirelune_os/executable.h"

#include <string>
#include <vector>

#include "mirelune_os/win32.h"

namespace mirelune_os {

std::filesystem::path executable_path() {
    // A path longer than MAX_PATH comes back cut short (n == size): grow until it fits.
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace mirelune_os
