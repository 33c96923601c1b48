// A small Windows program the child-process tests start. By default it prints each argument
// after the program, as the C runtime parsed it, on a line of its own as UTF-8 between '[' and
// ']'. A first argument of:
//   --exit N     exits with the 32-bit status N (decimal, may be above 2^31)
//   --both       writes "out" to standard output and "err" to standard error, in turn, 3 times
//   --wait       prints "ready" and sleeps until it is ended
//   --grandchild FILE  starts itself with --wait, writes that child's process id to FILE, waits
#include "mirelune_os/win32.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "mirelune_os/executable.h"
#include "utf8_text.h"

namespace {

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

int grandchild(const wchar_t* pid_file) {
    const std::wstring self = mirelune_os::executable_path().wstring();
    std::wstring line = L"\"" + self + L"\" --wait";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi))
        return 3;
    if (FILE* f = _wfopen(pid_file, L"w")) {
        std::fprintf(f, "%lu", static_cast<unsigned long>(pi.dwProcessId));
        std::fclose(f);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    say("ready\n");
    Sleep(INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wcscmp(argv[1], L"--exit") == 0)
        ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    if (argc >= 2 && std::wcscmp(argv[1], L"--both") == 0) {
        for (int i = 0; i < 3; ++i) {
            say("out\n");
            std::fputs("err\n", stderr);
            std::fflush(stderr);
        }
        return 0;
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"--wait") == 0) {
        say("ready\n");
        Sleep(INFINITE);
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"--grandchild") == 0) return grandchild(argv[2]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = "[" + utf8(argv[i]) + "]\n";
        std::fwrite(a.data(), 1, a.size(), stdout);
    }
    return 0;
}
