// The child-process calls on Windows: CreateProcessW with one pipe for both output streams.
#include "mirelune_os/win32.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_ship/platform/child_process.h"

namespace launcher_ship::platform {

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w, std::size_t size) {
    if (size == 0) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), s.data(), n, nullptr, nullptr);
    return s;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (n > 0 && text) {
        std::size_t len = n;
        while (len > 0 &&
               (text[len - 1] == L'\r' || text[len - 1] == L'\n' || text[len - 1] == L' '))
            --len;
        message = narrow(text, len);
    }
    if (text) LocalFree(text);
    if (message.empty()) message = "Error " + std::to_string(code);
    return message;
}

HANDLE as_handle(std::uintptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// Names compare as the system does: letter case ignored, ordinal. A leading '=' is part of the
// name ("=C:").
std::wstring_view env_name(const std::wstring& entry) {
    const std::size_t eq = entry.find(L'=', 1);
    return std::wstring_view(entry).substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return env;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) env.push_back(narrow(p, wcslen(p)));
    FreeEnvironmentStringsW(block);
    return env;
}

void set_environment_variable(std::vector<std::string>& env, const std::string& name,
                              const std::string& value) {
    const std::wstring wanted = widen(name);
    for (std::string& e : env) {
        const std::wstring w = widen(e);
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

    // Only these two handles are inherited, so neither the launcher's own handles nor a pipe of
    // a child started at the same time by another thread reach the script.
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buf(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    HANDLE handles[2] = {write_end, nul};
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        error = system_message(GetLastError());
        CloseHandle(read_end);
        CloseHandle(write_end);
        CloseHandle(nul);
        return false;
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   sizeof(handles), nullptr, nullptr)) {
        error = system_message(GetLastError());
        DeleteProcThreadAttributeList(list);
        CloseHandle(read_end);
        CloseHandle(write_end);
        CloseHandle(nul);
        return false;
    }

    // The run's job: the stop's forced kill ends the whole tree through it, and the tree ends
    // with the launcher (its last handle) unless the script ended by itself first.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = write_end;
    si.StartupInfo.hStdError = write_end;
    si.lpAttributeList = list;

    const std::wstring program = cmd.program.wstring();
    std::vector<std::string> argv{narrow(program.data(), program.size())};
    argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
    std::wstring line = widen(windows_command_line(argv));

    // The block: entries sorted by name as the system expects, each NUL-ended, then one NUL.
    std::vector<std::wstring> entries;
    for (const std::string& e : cmd.env) entries.push_back(widen(e));
    std::stable_sort(
        entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
            const std::wstring_view x = env_name(a), y = env_name(b);
            return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                        static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
        });
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';

    const std::wstring cwd = cmd.cwd.wstring();
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts can escape the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    const BOOL ok =
        CreateProcessW(cmd.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                       block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(list);
    CloseHandle(write_end);  // the child holds its own; the end of the stream needs ours gone
    CloseHandle(nul);
    if (!ok) {
        CloseHandle(read_end);
        if (job) CloseHandle(job);
        error = system_message(err);
        return false;
    }
    // A job that cannot take it (the system refused one) leaves the run with the child alone:
    // stop still ends the interpreter.
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    out.pid = pi.dwProcessId;
    out.process = reinterpret_cast<std::uintptr_t>(pi.hProcess);
    out.job = reinterpret_cast<std::uintptr_t>(job);
    out.pipe = reinterpret_cast<std::intptr_t>(read_end);
    return true;
}

ChildEvent wait_child_output(const ChildHandles& h) {
    // An anonymous pipe cannot be waited on with the process: look into it, and wait on the
    // process between looks (which ends at once when it exits).
    if (h.pipe == -1) return ChildEvent::exited;
    for (;;) {
        DWORD available = 0;
        // A broken pipe (every write end closed) is the end of the stream: the read says so.
        if (!PeekNamedPipe(reinterpret_cast<HANDLE>(h.pipe), nullptr, 0, nullptr, &available,
                           nullptr) ||
            available > 0)
            return ChildEvent::output;
        if (!h.process || WaitForSingleObject(as_handle(h.process), 20) != WAIT_TIMEOUT)
            return ChildEvent::exited;
    }
}

std::size_t child_pipe_pending(const ChildHandles& h) {
    DWORD available = 0;
    if (h.pipe == -1 ||
        !PeekNamedPipe(reinterpret_cast<HANDLE>(h.pipe), nullptr, 0, nullptr, &available, nullptr))
        return 0;
    return available;
}

std::size_t read_child_pipe(const ChildHandles& h, char* buf, std::size_t size) {
    if (h.pipe == -1) return 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
        DWORD got = 0;
        // ERROR_BROKEN_PIPE: every write end is closed, the end of the stream.
        if (!ReadFile(reinterpret_cast<HANDLE>(h.pipe), buf, want, &got, nullptr)) return 0;
        if (got > 0) return got;  // a zero-byte write by the child is not the end
    }
}

std::optional<std::int64_t> child_exit(const ChildHandles& h, bool block) {
    if (!h.process) return -1;
    if (WaitForSingleObject(as_handle(h.process), block ? INFINITE : 0) == WAIT_TIMEOUT)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(as_handle(h.process), &code);
    return static_cast<std::int64_t>(code);
}

// The process handle keeps the id from passing to another process; nothing to release here.
void reap_child(ChildHandles&) {}

void terminate_child(const ChildHandles& h) {
    if (h.process) TerminateProcess(as_handle(h.process), 1);
}

void kill_child_tree(const ChildHandles& h) {
    if (h.job)
        TerminateJobObject(as_handle(h.job), 1);
    else
        terminate_child(h);
}

void keep_child_tree(ChildHandles& h) {
    if (!h.job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    SetInformationJobObject(as_handle(h.job), JobObjectExtendedLimitInformation, &limits,
                            sizeof(limits));
}

void close_child_pipe(ChildHandles& h) {
    if (h.pipe != -1) CloseHandle(reinterpret_cast<HANDLE>(h.pipe));
    h.pipe = -1;
}

void release_child(ChildHandles& h) {
    close_child_pipe(h);
    if (h.process) CloseHandle(as_handle(h.process));
    h.process = 0;
    if (h.job) CloseHandle(as_handle(h.job));
    h.job = 0;
}

}  // namespace launcher_ship::platform
