// The command line as a user meets it: the real program run with arguments,
// its standard output, standard error and exit code. --help, --version and a
// wrong command line answer without a display; a module named on the command
// line that cannot be loaded or initialized is reported on standard error
// while its message box is shown as usual.
#include "AppProcess.h"
#include "core/SoftHsmEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Answer
{
    int code = -1;
    std::string out;
    std::string err;
};

// Runs build/keystead with arguments (already quoted for the shell) and no
// display in its environment.
Answer RunWithoutDisplay(const std::string& dir, const std::string& arguments)
{
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + ShellQuote(dir) + " " +
                                ShellQuote(KeysteadProgram()) + " " + arguments + " >" + dir + "/out 2>" + dir +
                                "/err";
    Answer answer;
    const int status = std::system(command.c_str());
    answer.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.out = ReadFile(dir + "/out");
    answer.err = ReadFile(dir + "/err");
    return answer;
}

class CommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override { dir = MakeTempDir("keystead-cmdline"); }
    void TearDown() override
    {
        if (child > 0)
        {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        RemoveTree(dir);
    }

    std::string dir;
    pid_t child = -1;
};

const char* const kUsageStart = "Usage: keystead [OPTIONS] [MODULE]\n";

TEST_F(CommandLineTest, HelpAndVersionAnswerWithoutDisplay)
{
    struct Case
    {
        const char* arguments;
        const char* outStart;
    };
    const Case cases[] = {
        {"--help", kUsageStart},
        {"-h", kUsageStart},
        {"--version", "Keystead 1.3.22\n"},
        {"--initialize --version", "Keystead 1.3.22\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const Answer answer = RunWithoutDisplay(dir, c.arguments);
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.out.rfind(c.outStart, 0), 0u) << answer.out;
        EXPECT_EQ(answer.err, "");
    }
    // The usage names every option.
    const std::string usage = RunWithoutDisplay(dir, "--help").out;
    for (const char* option : {"-i, --initialize", "-h, --help", "--version", "MODULE"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // The version is the one the About box shows.
    EXPECT_EQ(RunWithoutDisplay(dir, "--version").out, "Keystead 1.3.22\n");
}

TEST_F(CommandLineTest, WrongCommandLineGivesUsageOnStandardErrorAndCode2)
{
    struct Case
    {
        const char* arguments;
        const char* firstLine;
    };
    const Case cases[] = {
        {"--bogus", "keystead: unknown option '--bogus'\n"},
        {"-x lib.so", "keystead: unknown option '-x'\n"},
        {"--initialize", "keystead: --initialize needs a MODULE\n"},
        {"-i", "keystead: --initialize needs a MODULE\n"},
        {"a.so b.so", "keystead: only one MODULE can be given ('b.so')\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const Answer answer = RunWithoutDisplay(dir, c.arguments);
        EXPECT_EQ(answer.code, 2);
        EXPECT_EQ(answer.out, "");
        EXPECT_EQ(answer.err, std::string(c.firstLine)
                                  +
                                  RunWithoutDisplay(dir, "--help").out);
    }
}

// A start module that fails: the message box's text on standard error, and the
// box itself on the display.
TEST_F(CommandLineTest, StartModuleFailureIsReportedOnStandardError)
{
    SoftHsmEnv softhsm;
    struct Case
    {
        const char* name;
        std::string module;
        bool initialize;
        const char* failure;   // environment of the test module
        std::string errStart;
    };
    const Case cases[] = {
        {"load", dir + "/missing.so", false, "", "keystead: Failed to load the selected module.\nError"},
        {"initialize", KEYSTEAD_TEST_MODULE, true, "C_Initialize=CKR_CANT_LOCK",
         "keystead: Error CKR_CANT_LOCK while initilizing Pkcs#11 module.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string errPath = dir + "/" + c.name + ".err";
        child = fork();
        if (child == 0)
        {
            setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            setenv("KEYSTEAD_TM_FAIL", c.failure, 1);
            const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            const std::string program = KeysteadProgram();
            if (c.initialize)
                execl(program.c_str(), program.c_str(), "--initialize", c.module.c_str(), static_cast<char*>(nullptr));
            else
                execl(program.c_str(), program.c_str(), c.module.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string err;
        std::string box;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            err = ReadFile(errPath);
            box = FindWindow(child, "Error");
            if (err.find(c.errStart) != std::string::npos && !box.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(err.find(c.errStart), std::string::npos) << err;
        EXPECT_FALSE(box.empty()) << "no error box shown";
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = -1;
    }
}

} // namespace
