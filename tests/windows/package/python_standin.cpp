// Stands in for runtime\python.exe in the installed package's end-to-end test: no Python for
// Windows can be had on the machines that build this, so this small program takes its place.
// It checks that it was started the way the launcher starts a script ("-u", then an existing
// .py file, then the script's options), prints the script's name and options, then a number of
// step lines. The number of steps and the pause between them come from standin.txt beside this
// program ("<steps> <pause ms>"; default 5 200), so the test can ask for a short or a long run;
// any further lines of that file are printed as they stand before the first step (text the test
// wants to see drawn in the log).
#include "mirelune_os/win32.h"

#include <cstdio>
#include <string>

#include "../utf8_text.h"
#include "mirelune_os/executable.h"

namespace {

bool ends_with_py(const std::wstring& s) {
    return s.size() > 3 && _wcsicmp(s.c_str() + s.size() - 3, L".py") == 0;
}

void settings(int& steps, int& pause_ms, std::string& extra) {
    const std::filesystem::path self = mirelune_os::executable_path();
    if (self.empty()) return;
    const std::wstring file = (self.parent_path() / L"standin.txt").wstring();
    if (FILE* f = _wfopen(file.c_str(), L"r")) {
        int s = 0, p = 0;
        if (std::fscanf(f, "%d %d", &s, &p) == 2 && s >= 0 && p >= 0) {
            steps = s;
            pause_ms = p;
        }
        int c = 0;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) extra += buf;
        std::fclose(f);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || std::wstring(argv[1]) != L"-u" || !ends_with_py(argv[2])) {
        std::fputs("python stand-in: expected -u and a .py script\n", stdout);
        return 2;
    }
    if (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        std::printf("python stand-in: no such script: %s\n", utf8(argv[2]).c_str());
        return 2;
    }
    std::wstring script(argv[2]);
    std::printf("stand-in running %s\n",
                utf8(script.substr(script.find_last_of(L"\\/") + 1).c_str()).c_str());
    std::string options;
    for (int i = 3; i < argc; ++i) options += (i > 3 ? " " : "") + utf8(argv[i]);
    std::printf("options: %s\n", options.empty() ? "(none)" : options.c_str());
    std::fflush(stdout);
    int steps = 5, pause_ms = 200;
    std::string extra;
    settings(steps, pause_ms, extra);
    if (!extra.empty()) {
        std::fputs(extra.c_str(), stdout);
        if (extra.back() != '\n') std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    for (int i = 1; i <= steps; ++i) {
        Sleep(static_cast<DWORD>(pause_ms));
        std::printf("stand-in step %d/%d\n", i, steps);
        std::fflush(stdout);
    }
    std::puts("stand-in finished");
    return 0;
}
