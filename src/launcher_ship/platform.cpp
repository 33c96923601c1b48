/*
 * Wraps the system calls for starting a child and reading its combined output. spawn_child fills a
 * ChildHandles with the child's id, its process handle (Windows) and the pipe's read end. The
 * read, wait, reap, stop and release calls then act on those handles. A pipe of -1 and a process
 * of 0 mark a handle that is closed or absent, which makes those calls no-ops or answer "exited".
 * The command-line quoting and the web-address test are built on every system, and the rest is
 * chosen by _WIN32.
 */
#include "launcher_ship/platform.h"

#include <cctype>

namespace launcher_ship::platform {

bool is_web_address(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t i = 0;
        for (; prefix[i]; ++i)
            if (i >= url.size() || std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

}  // namespace launcher_ship::platform

// ---- child processes
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <vector>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;
#endif

namespace launcher_ship::platform {

std::string windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    // Arguments are joined by single spaces, with nothing after the last one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i > 0) line += ' ';
        if (i == 0) {
            // The program is read up to the next quote, without escapes; a Windows path holds
            // no quote.
            line += '"';
            line += a;
            line += '"';
            continue;
        }
        // A plain argument goes in bare. An empty one is quoted as "" so it still counts as an
        // argument.
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += a;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled, and one more
        // escapes a quote of the argument. Before the closing quote they are doubled too.
        line += '"';
        std::size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // Example: for the argument a\"b, a run of 1 backslash meets a quote, so 3
                // backslashes go in before the quote, giving "a\\\"b".
                line.append(2 * backslashes + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            line += c;
            backslashes = 0;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

#ifdef _WIN32
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    // The first call only measures the result. Invalid input or a failed measure gives an empty
    // string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w, std::size_t size) {
    if (size == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), s.data(), n, nullptr, nullptr);
    return s;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (n > 0 && text) {
        std::size_t len = n;
        while (len > 0 && (text[len - 1] == L'\r' || text[len - 1] == L'\n' || text[len - 1] == L' ')) --len;
        message = narrow(text, len);
    }
    if (text) LocalFree(text);
    // With no text from the system, the code alone is given, as "Error 5".
    if (message.empty()) message = "Error " + std::to_string(code);
    return message;
}

HANDLE as_handle(std::uintptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Names compare as the system does: letter case ignored, ordinal. A leading '=' is part of the
// name ("=C:").
std::wstring_view env_name(const std::wstring& entry) {
    // The search starts at index 1, so "=C:=C:\x" has the name "=C:".
    const std::size_t eq = entry.find(L'=', 1);
    return std::wstring_view(entry).substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return env;
    // The block is a run of NUL-ended strings closed by an empty one, where the loop stops.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) env.push_back(narrow(p, wcslen(p)));
    FreeEnvironmentStringsW(block);
    return env;
}

void set_environment_variable(std::vector<std::string>& env, const std::string& name,
                              const std::string& value) {
    const std::wstring wanted = widen(name);
    for (std::string& e : env) {
        const std::wstring w = widen(e);
        // Only the first entry with a matching name is replaced, and it takes the caller's
        // spelling of the name.
        if (same_name(env_name(w), wanted)) {
            e = name + "=" + value;
            return;
        }
    }
    env.push_back(name + "=" + value);
}

bool spawn_child(const ChildCommand& cmd, ChildHandles& out, std::string& error) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    HANDLE read_end = nullptr, write_end = nullptr;
    // A large buffer (a hint) lets a flooding child write on while the reader is busy.
    if (!CreatePipe(&read_end, &write_end, &inherit, 1u << 20)) {
        error = system_message(GetLastError());
        return false;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);  // only the write end goes to the child
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
        error = system_message(GetLastError());
        CloseHandle(read_end);
        CloseHandle(write_end);
        return false;
    }

    // Only these two handles are inherited, so a child started at the same time by another
    // thread cannot keep the pipe open.
    SIZE_T list_size = 0;
    // This call only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buf(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    HANDLE handles[2] = {write_end, nul};
    // If the list cannot be built, the child is started without one, and the
    // EXTENDED_STARTUPINFO_PRESENT flag is left off.
    bool list_ok = InitializeProcThreadAttributeList(list, 1, 0, &list_size) != 0;
    if (list_ok && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                              sizeof(handles), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        list_ok = false;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = write_end;
    si.StartupInfo.hStdError = write_end;
    si.lpAttributeList = list_ok ? list : nullptr;

    const std::wstring program = cmd.program.wstring();
    // The program, in UTF-8, is argv[0], so it gets the program quoting above.
    std::vector<std::string> argv{narrow(program.data(), program.size())};
    argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
    std::wstring line = widen(windows_command_line(argv));

    // The block: entries sorted by name as the system expects, each NUL-ended, then one NUL.
    std::vector<std::wstring> entries;
    for (const std::string& e : cmd.env) entries.push_back(widen(e));
    // Only the names are compared, ignoring case. The stable sort keeps entries with the same name
    // in the caller's order.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = env_name(a), y = env_name(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                                    TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    // An empty environment still needs two NULs to close the block.
    if (entries.empty()) block += L'\0';
    block += L'\0';

    const std::wstring cwd = cmd.cwd.wstring();
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                        (list_ok ? EXTENDED_STARTUPINFO_PRESENT : 0);
    // The program path is passed separately, so the quoted line does not decide which file runs.
    // The line is passed as a writable buffer because CreateProcessW may change it.
    const BOOL ok = CreateProcessW(cmd.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                   block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    // The error is read before the cleanup calls below can overwrite it.
    const DWORD err = GetLastError();
    if (list_ok) DeleteProcThreadAttributeList(list);
    CloseHandle(write_end);  // the child holds its own; the end of the stream needs ours gone
    CloseHandle(nul);
    if (!ok) {
        CloseHandle(read_end);
        error = system_message(err);
        return false;
    }
    // The thread handle is not used, so it is closed at once.
    CloseHandle(pi.hThread);
    out.pid = pi.dwProcessId;
    out.process = reinterpret_cast<std::uintptr_t>(pi.hProcess);
    out.pipe = reinterpret_cast<std::intptr_t>(read_end);
    return true;
}

std::size_t read_child_pipe(const ChildHandles& h, char* buf, std::size_t size) {
    if (h.pipe == -1) return 0;
    // Caps a request at 1 GiB so it fits the DWORD that ReadFile takes.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
        DWORD got = 0;
        // ERROR_BROKEN_PIPE: every write end is closed, the end of the stream.
        if (!ReadFile(reinterpret_cast<HANDLE>(h.pipe), buf, want, &got, nullptr)) return 0;
        if (got > 0) return got;  // a zero-byte write by the child is not the end
    }
}

bool child_exited(const ChildHandles& h, bool block) {
    if (!h.process) return true;
    // A failed wait also counts as exited, like a missing handle.
    const DWORD r = WaitForSingleObject(as_handle(h.process), block ? INFINITE : 0);
    return r != WAIT_TIMEOUT;
}

std::int64_t reap_child(ChildHandles& h) {
    DWORD code = 0;
    // The exit code stays 0 when there is no handle or the query fails. Nothing is reaped here;
    // the handle stays open until release_child.
    if (h.process) GetExitCodeProcess(as_handle(h.process), &code);
    return static_cast<std::int64_t>(code);
}

void terminate_child(const ChildHandles& h) {
    if (h.process) TerminateProcess(as_handle(h.process), 1);
}

// Both stop calls end the process the same way here.
void kill_child(const ChildHandles& h) { terminate_child(h); }

void close_child_pipe(ChildHandles& h) {
    if (h.pipe != -1) CloseHandle(reinterpret_cast<HANDLE>(h.pipe));
    h.pipe = -1;
}

void release_child(ChildHandles& h) {
    close_child_pipe(h);
    if (h.process) CloseHandle(as_handle(h.process));
    h.process = 0;
}

#else  // not Windows

namespace {
// The POSIX error number is turned into its text by the standard library.
std::string system_message(int code) { return std::generic_category().message(code); }
}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    // A null environ gives an empty list.
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void set_environment_variable(std::vector<std::string>& env, const std::string& name,
                              const std::string& value) {
    for (std::string& e : env) {
        // The name must match exactly in case and be followed at once by '='. "PATHX=1" does not
        // match "PATH".
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
            e = name + "=" + value;
            return;
        }
    }
    env.push_back(name + "=" + value);
}

bool spawn_child(const ChildCommand& cmd, ChildHandles& out, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {  // no other child started meanwhile inherits it
        error = system_message(errno);
        return false;
    }
#ifdef F_SETPIPE_SZ
    // A large buffer lets a flooding child write on while the reader is busy; the system's limit
    // may refuse it, which only leaves the default.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
#endif
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int rc = 0;
    // Keeps the first failing step's error; later steps still run but cannot replace it. A nonzero
    // rc skips posix_spawn.
    auto step = [&rc](int r) {
        if (rc == 0) rc = r;
    };
    step(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    // dup2 gives the child descriptors without close-on-exec, so fds[1] itself still closes at
    // exec.
    step(posix_spawn_file_actions_adddup2(&actions, fds[1], 1));
    step(posix_spawn_file_actions_adddup2(&actions, fds[1], 2));
    // An empty cwd leaves the child in the launcher's directory.
    if (!cmd.cwd.empty()) step(posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd.c_str()));
    // The child starts with no blocked signals and default handlers, whatever the launcher set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    step(posix_spawnattr_setsigmask(&attr, &none));
    step(posix_spawnattr_setsigdefault(&attr, &all));
    step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::string program = cmd.program.string();
    // argv and envp point into these strings, so the strings must outlive the posix_spawn call.
    // env is copied because envp needs non-const pointers.
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv, envp;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = cmd.env;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    // glibc reports a failed chdir or exec as posix_spawn's own result.
    pid_t pid = -1;
    // posix_spawn does not search PATH, so program must be a path to the file.
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);  // the child holds its own; the end of the stream needs ours gone
    if (rc != 0) {
        close(fds[0]);
        error = system_message(rc);
        return false;
    }
    out.pid = pid;
    // There is no process handle on POSIX.
    out.process = 0;
    out.pipe = fds[0];
    return true;
}

std::size_t read_child_pipe(const ChildHandles& h, char* buf, std::size_t size) {
    if (h.pipe < 0) return 0;
    for (;;) {
        const ssize_t n = read(static_cast<int>(h.pipe), buf, size);
        // A result of 0 means every write end is closed. Any error other than EINTR also returns
        // 0.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
    }
}

bool child_exited(const ChildHandles& h, bool block) {
    if (h.pid <= 0) return true;
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    int r;
    do {
        // WNOWAIT leaves the child waitable for reap_child. With WNOHANG and a running child,
        // waitid returns 0 and leaves si_pid 0, which the memset above makes readable.
        r = waitid(P_PID, static_cast<id_t>(h.pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r != 0 && errno == EINTR);
    return r != 0 || info.si_pid != 0;  // an error (no such child) counts as gone
}

std::int64_t reap_child(ChildHandles& h) {
    if (h.pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(h.pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    // The id is cleared even when waitpid fails, so later calls skip the process.
    h.pid = -1;  // the id may now belong to another process
    if (r < 0) return -1;
    // A signal death gives minus the signal number: SIGKILL (9) gives -9.
    if (WIFSIGNALED(status)) return -static_cast<std::int64_t>(WTERMSIG(status));
    // Any other status gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void terminate_child(const ChildHandles& h) {
    if (h.pid > 0) ::kill(static_cast<pid_t>(h.pid), SIGTERM);
}

void kill_child(const ChildHandles& h) {
    if (h.pid > 0) ::kill(static_cast<pid_t>(h.pid), SIGKILL);
}

void close_child_pipe(ChildHandles& h) {
    if (h.pipe >= 0) close(static_cast<int>(h.pipe));
    h.pipe = -1;
}

// POSIX holds no process handle, so closing the pipe is all there is to release.
void release_child(ChildHandles& h) { close_child_pipe(h); }

#endif

}  // namespace launcher_ship::platform
