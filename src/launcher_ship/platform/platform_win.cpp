// The Windows bodies of the platform calls.
#include "launcher_ship/platform/platform.h"

#include "mirelune_os/win32.h"

#include <objbase.h>
#include <shellapi.h>

namespace launcher_ship::platform {

namespace {

// GetProcAddress hands back a generic function pointer; going through void(*)() keeps the
// conversion to the real signature well-defined and free of cast warnings.
template <typename Fn>
Fn lookup(HMODULE module, const char* name) {
    if (!module) return nullptr;
    FARPROC proc = GetProcAddress(module, name);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

HMODULE system_library(const wchar_t* name) {
    HMODULE m = GetModuleHandleW(name);
    if (!m) m = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m;
}

}  // namespace

void enable_dpi_awareness() {
    // An error code (for example: awareness already set) is not a reason to fall back.
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto fn = lookup<SetAwareness>(system_library(L"shcore.dll"), "SetProcessDpiAwareness")) {
        fn(2);  // PROCESS_PER_MONITOR_DPI_AWARE
        return;
    }
    using SetAware = BOOL(WINAPI*)();
    if (auto fn = lookup<SetAware>(system_library(L"user32.dll"), "SetProcessDPIAware")) fn();
}

NativeHandle frame_handle(NativeHandle native) {
    HWND parent = GetParent(reinterpret_cast<HWND>(native));
    return parent ? reinterpret_cast<NativeHandle>(parent) : native;
}

DpiAnswer dpi_for_window(NativeHandle frame) {
    using GetDpi = UINT(WINAPI*)(HWND);
    auto fn = lookup<GetDpi>(system_library(L"user32.dll"), "GetDpiForWindow");
    if (!fn) return DpiAnswer{false, 0};
    return DpiAnswer{true, static_cast<int>(fn(reinterpret_cast<HWND>(frame)))};
}

void set_title_bar_colours(NativeHandle frame, std::uint32_t border, std::uint32_t caption,
                           std::uint32_t text) {
    using SetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    auto fn = lookup<SetAttr>(system_library(L"dwmapi.dll"), "DwmSetWindowAttribute");
    if (!fn) return;
    const HWND hwnd = reinterpret_cast<HWND>(frame);
    struct Attr {
        DWORD id;
        DWORD value;
    };
    // 20: dark mode; 19: the same switch on older Windows 10 builds; 34-36: border, caption,
    // caption text colours.
    const Attr attrs[] = {{20, 1}, {19, 1}, {34, border}, {35, caption}, {36, text}};
    for (const Attr& a : attrs) fn(hwnd, a.id, &a.value, sizeof(a.value));
}

void add_private_font(const std::filesystem::path& file) {
    AddFontResourceExW(file.c_str(), FR_PRIVATE, nullptr);
}

bool open_browser(const std::string& url, const std::vector<std::string>&) {
    return open_browser(url);
}

bool open_browser(const std::string& url) {
    if (!is_web_address(url) || url.size() > 32767) return false;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(),
                                      static_cast<int>(url.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), static_cast<int>(url.size()),
                            wide.data(), n) != n)
        return false;
    // The shell may hand the address to a COM-based handler, so this thread (a background one)
    // needs COM for the length of the call.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Above 32: started; at or below, an error such as SE_ERR_NOASSOC (no browser registered).
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    return started > 32;
}

}  // namespace launcher_ship::platform
