/* The progress line: on a terminal one line rewritten in place that ends
   with the totals; nothing of it with -q or when standard error is a pipe.
   The terminal is a pseudo-terminal that the test reads. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "console/progress_line.h"
#include "test_support.h"

namespace {

struct TerminalRun {
    int ExitCode;                       // -1 when killed or not run
    std::string Terminal;               // what standard error, a pseudo-terminal, showed
    std::string Out;                    // standard output, a pipe
};

// Runs argv with standard error on a pseudo-terminal and standard output on
// a pipe; a run that takes longer than a minute is killed and fails.
TerminalRun RunWithTerminalStderr(const std::vector<std::string> &argv)
{
    TerminalRun run{-1, "", ""};
    int master = -1, slave = -1, out[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(slave, 2);
        for (int fd : {null, out[0], out[1], master, slave})
            close(fd);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool terminalOpen = true, outOpen = true;
    while ((terminalOpen || outOpen) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{master, short(terminalOpen ? POLLIN : 0), 0}, {out[0], short(outOpen ? POLLIN : 0), 0}};
        if (poll(fds, 2, 200) <= 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (!fds[i].revents)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // The master side reads EIO once the program has closed its end.
            if (n <= 0)
                (i == 0 ? terminalOpen : outOpen) = false;
            else
                (i == 0 ? run.Terminal : run.Out).append(buffer, static_cast<size_t>(n));
        }
    }
    if (terminalOpen || outOpen) {
        ADD_FAILURE() << argv[0] << " did not finish within a minute";
        kill(child, SIGKILL);
    }
    close(master);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        run.ExitCode = WEXITSTATUS(status);
    return run;
}

class ProgressOnTerminal : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(source / "in/a.txt", std::string(1000, 'a'));
        WriteFile(source / "in/sub/b.bin", std::string(3000, 'b'));
    }

    TerminalRun Build(const std::vector<std::string> &extra)
    {
        std::vector<std::string> argv{SfxmakePath().string(), "--stub", TestStubPath().string(),
                                      "-o", (work / "out.exe").string(), (source / "in").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunWithTerminalStderr(argv);
    }

    TempFolder source, work;
};

TEST_F(ProgressOnTerminal, OneLineRewrittenInPlaceEndingWithTheTotals)
{
    TerminalRun run = Build({});
    ASSERT_EQ(run.ExitCode, 0) << run.Terminal;
    EXPECT_NE(run.Out.find("sfxmake: wrote"), std::string::npos) << run.Out;
    // The terminal turns the program's "\n" into "\r\n".
    std::string shown = run.Terminal;
    for (size_t at; (at = shown.find("\r\n")) != std::string::npos;)
        shown.replace(at, 2, "\n");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << "one line, ended once: " << testing::PrintToString(shown);
    std::vector<std::string> drawn;
    for (size_t start = 0, end; start < shown.size() - 1; start = end + 1) {
        end = shown.find('\r', start);
        if (end == std::string::npos)
            end = shown.size() - 1;
        if (end > start)
            drawn.push_back(shown.substr(start, end - start));
    }
    ASSERT_GE(drawn.size(), 2u) << "a first state, then the finished one over it: "
                                << testing::PrintToString(shown);
    EXPECT_EQ(drawn.front().rfind("0.0 of 3.9 KiB, 0 of 2 files", 0), 0u) << drawn.front();
    EXPECT_EQ(drawn.back().rfind("3.9 of 3.9 KiB, 2 of 2 files, ", 0), 0u) << drawn.back();
    EXPECT_NE(drawn.back().find(" left"), std::string::npos) << drawn.back();
}

TEST_F(ProgressOnTerminal, NothingWithQuiet)
{
    TerminalRun run = Build({"-q"});
    EXPECT_EQ(run.ExitCode, 0) << run.Terminal;
    EXPECT_EQ(run.Terminal, "");
    EXPECT_EQ(run.Out, "");
}

TEST(ProgressLine, NothingWhenStandardErrorIsNotATerminal)
{
    TempFolder work;
    WriteFile(work / "in/a.txt", std::string(5000, 'a'));
    RunResult run = MakeSfx(TestStubPath(), work / "out.exe", {(work / "in").string()});
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out.find('\r'), std::string::npos) << run.Out;
}

struct FormatCase {
    BuildProgress Progress;
    double Seconds;
    std::string Expected;
};

constexpr uint64_t MiB = 1 << 20;

const FormatCase FormatCases[] = {
    // Nothing to pack: no rate, no division by zero.
    {{0, 0, 0, 0}, 0.0, "0 of 0 B, 0 of 0 files"},
    {{100, 1000, 1, 3}, 0.1, "100 of 1000 B, 1 of 3 files"},
    {{0, 4000, 0, 1}, 2.0, "0.0 of 3.9 KiB, 0 of 1 file"},
    {{1000, 1000, 3, 3}, 0.1, "1000 of 1000 B, 3 of 3 files, 9.8 KiB/s, 0:00 left"},
    {{50 * MiB, 200 * MiB, 10, 40}, 10.0, "50.0 of 200.0 MiB, 10 of 40 files, 5.0 MiB/s, 0:30 left"},
    {{1 * MiB, 3601 * MiB, 1, 2}, 1.0, "0.0 of 3.5 GiB, 1 of 2 files, 1.0 MiB/s, 1:00:00 left"},
    {{1536 * MiB, 3072 * MiB, 1, 2}, 1.0, "1.5 of 3.0 GiB, 1 of 2 files, 1.5 GiB/s, 0:01 left"},
    // Time left rounds up: 1.5 s is "0:02", never "0:00" before the end.
    {{2 * MiB, 5 * MiB, 1, 2}, 1.0, "2.0 of 5.0 MiB, 1 of 2 files, 2.0 MiB/s, 0:02 left"},
};

TEST(ProgressLine, Format)
{
    for (const FormatCase &c : FormatCases)
        EXPECT_EQ(FormatProgress(c.Progress, c.Seconds), c.Expected);
}

} // namespace
