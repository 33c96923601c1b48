// The child process on Windows: CreateProcessW with the C runtime's quoting, the shared pipe,
// TerminateProcess and 32-bit exit statuses, through a real helper program (arg_echo.exe).
#include <gtest/gtest.h>

#include "mirelune_os/win32.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_ship/platform/child_process.h"
#include "launcher_ship/platform/platform.h"
#include "mirelune_os/executable.h"

namespace platform = launcher_ship::platform;
using launcher_ship::ChildProcess;

namespace {

// The helper sits beside this test program; its file name comes from the build's
// MIRELUNE_ARG_ECHO.
std::filesystem::path helper() {
    return mirelune_os::executable_path().parent_path() / MIRELUNE_ARG_ECHO;
}

// Runs the helper with these arguments and this process's environment; a failed start is recorded
// with its error, and the empty pointer is returned so callers can stop with ASSERT_TRUE.
std::shared_ptr<ChildProcess> start(const std::vector<std::string>& args) {
    platform::ChildCommand cmd;
    cmd.program = helper();
    cmd.args = args;
    cmd.env = platform::current_environment();
    std::string error;
    auto child = ChildProcess::start(cmd, error);
    EXPECT_TRUE(child) << error;
    return child;
}

// Reads until read returns 0, which these tests take as the end of the pipe.
std::string read_all(ChildProcess& child) {
    std::string out;
    char buf[4096];
    while (std::size_t n = child.read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

// Reads until `marker` has arrived (the helper is ready), without waiting for the end.
std::string read_until(ChildProcess& child, const std::string& marker) {
    // Stops at the marker or at the end of the stream; bytes after the marker that arrive in the
    // same read are kept.
    std::string out;
    char buf[256];
    while (out.find(marker) == std::string::npos) {
        const std::size_t n = child.read(buf, sizeof buf);
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

}  // namespace

TEST(ChildProcessWin, ArgumentsArriveAsGivenThroughTheCRuntimesQuoting) {
    // The cases that the C runtime's parsing treats specially: backslash runs before a quote or at
    // the end, lone and embedded quotes, empty arguments in the middle and at the end, a tab and
    // multi-byte UTF-8.
    const std::vector<std::string> args = {
        "plain",
        "with space",
        "",
        "quote\"inside",
        "\"",
        "back\\slash",
        "trailing backslash\\",
        "two before a quote\\\\\"x",
        "\\\\server\\share\\a b\\",
        "tab\there",
        "--course=Gnome Stronghold",
        "non-ASCII: \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82",
        "",
    };
    auto child = start(args);
    ASSERT_TRUE(child);
    std::string expected;
    for (const std::string& a : args)
        expected += "[" + a + "]\r\n";  // the helper's stdout is text mode
    EXPECT_EQ(read_all(*child), expected);
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcessWin, StandardErrorJoinsStandardOutputInOrder) {
    auto child = start({"--both"});
    ASSERT_TRUE(child);
    // The strict alternation of three out/err pairs holds only if both streams write into one pipe
    // in order.
    EXPECT_EQ(read_all(*child), "out\r\nerr\r\nout\r\nerr\r\nout\r\nerr\r\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcessWin, TerminateEndsTheChildWithStatusOne) {
    auto child = start({"--wait"});
    ASSERT_TRUE(child);
    EXPECT_EQ(read_until(*child, "ready"), "ready\r\n");
    EXPECT_FALSE(child->has_exited());
    child->terminate();
    // "ready" was already consumed, and nothing more arrives once the child is ended.
    EXPECT_EQ(read_all(*child), "");  // the pipe ends with the child
    EXPECT_EQ(child->wait(), 1);
    EXPECT_TRUE(child->has_exited());
    child->kill();  // after the exit: nothing, and no error
}

TEST(ChildProcessWin, ExitStatusesAboveTwoToTheThirtyOneStayUnsigned) {
    // 2147483648 is 2^31, the first status that a signed 32-bit value would turn negative; wait
    // must return each status unchanged as a 64-bit value.
    for (const std::int64_t status : {std::int64_t{0}, std::int64_t{2}, std::int64_t{2147483648},
                                      std::int64_t{3221225477} /* 0xC0000005 */}) {
        auto child = start({"--exit", std::to_string(status)});
        ASSERT_TRUE(child);
        EXPECT_EQ(read_all(*child), "");
        EXPECT_EQ(child->wait(), status);
    }
}

TEST(ChildProcessWin, AProgramThatIsMissingIsRefusedWithTheSystemsText) {
    platform::ChildCommand cmd;
    cmd.program = helper().parent_path() / "no-such-program.exe";
    cmd.env = platform::current_environment();
    std::string error;
    EXPECT_FALSE(ChildProcess::start(cmd, error));
    EXPECT_FALSE(error.empty());
}

TEST(ChildProcessWin, TheEnvironmentGivenIsTheChildsAndNamesIgnoreLetterCase) {
    std::vector<std::string> env = platform::current_environment();
    platform::set_environment_variable(env, "MIRELUNE_PROBE", "first");
    // The second set differs only in case, so exactly one entry may remain, holding "second"; the
    // prefix length 15 is "MIRELUNE_PROBE=" including '='.
    platform::set_environment_variable(env, "mirelune_probe", "second");
    int count = 0;
    for (const std::string& e : env)
        if (e.size() > 15 && (e.compare(0, 15, "MIRELUNE_PROBE=") == 0 ||
                              e.compare(0, 15, "mirelune_probe=") == 0)) {
            ++count;
            EXPECT_EQ(e.substr(15), "second");
        }
    EXPECT_EQ(count, 1);
}

TEST(PlatformWin, ExecutablePathIsThisProgram) {
    const auto exe = mirelune_os::executable_path();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.filename().string(), "win_platform_child.exe");
    EXPECT_TRUE(std::filesystem::exists(helper()));
}

TEST(PlatformWin, WindowCallsAnswerForAWindowThatDoesNotExist) {
    platform::enable_dpi_awareness();
    // Window 0 is no window: the call must still be available and answer 0 rather than fail.
    const platform::DpiAnswer answer = platform::dpi_for_window(0);
    EXPECT_TRUE(answer.available);  // GetDpiForWindow is in user32
    EXPECT_EQ(answer.dpi, 0);
    EXPECT_EQ(platform::frame_handle(0), platform::NativeHandle{0});
}

TEST(ChildProcessWin, StopEndsWhatTheChildStartedThroughItsJob) {
    // A per-process file, removed first so a stale process ID cannot be read.
    const auto pid_file = std::filesystem::temp_directory_path() /
                          ("mirelune-grandchild-" + std::to_string(GetCurrentProcessId()) + ".txt");
    std::filesystem::remove(pid_file);
    auto child = start({"--grandchild", pid_file.string()});
    ASSERT_TRUE(child);
    // The file is read only after "ready".
    ASSERT_EQ(read_until(*child, "ready"), "ready\r\n");
    unsigned long grandchild_pid = 0;
    {
        std::ifstream in(pid_file);
        in >> grandchild_pid;
    }
    std::filesystem::remove(pid_file);
    ASSERT_NE(grandchild_pid, 0u);
    // SYNCHRONIZE is all the access that waiting needs.
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, grandchild_pid);
    ASSERT_NE(grandchild, nullptr);
    // A zero timeout polls: WAIT_TIMEOUT means the grandchild is still running.
    EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // it runs

    child->terminate();
    child->kill();
    // Ending the child must also end the process it started, within 10 s.
    EXPECT_EQ(WaitForSingleObject(grandchild, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(grandchild);
    EXPECT_EQ(child->wait(), 1);
}
