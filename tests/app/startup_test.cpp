// Start-up as the user gets it: the real program started as a process on the
// display, its window read back from the X server: the title, the icon, and
// the stored position applied to the window.
#include "AppProcess.h"
#include "core/SoftHsmEnv.h"
#include "ui/Resources.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTempDir("keystead-startup");
        mkdir((dir + "/Vantrel").c_str(), 0700);
    }
    void TearDown() override
    {
        if (child > 0)
        {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        RemoveTree(dir);
    }

    // Starts build/keystead with the settings folder and waits for its window.
    std::string Start()
    {
        child = fork();
        if (child == 0)
        {
            setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            const std::string program = KeysteadProgram();
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            const std::string id = FindWindow(child, kTitle);
            if (!id.empty())
                return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::string();
    }

    const std::string kTitle = "Keystead 64-Bit v1.3.22  By Vantrel";
    std::string dir;
    pid_t child = -1;
};

TEST_F(StartupTest, WindowShowsTitleIconAndStoredPosition)
{
    std::ofstream(dir + "/Vantrel/Keystead.conf") << "xpos=123\nypos=77\n";
    const std::string id = Start();
    ASSERT_FALSE(id.empty()) << "no window titled \"" << kTitle << "\"";

    // The stored position, applied to the window (no window manager moves it).
    std::string info;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::smatch x, y;
    do
    {
        info = Shell("xwininfo -id " + id);
        std::regex_search(info, x, std::regex("Absolute upper-left X: +(-?[0-9]+)"));
        std::regex_search(info, y, std::regex("Absolute upper-left Y: +(-?[0-9]+)"));
    } while ((x.empty() || x[1] != "123") && std::chrono::steady_clock::now() < end &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(100)), true));
    ASSERT_FALSE(x.empty()) << info;
    EXPECT_EQ(x[1], "123") << info;
    EXPECT_EQ(y[1], "77") << info;
    EXPECT_NE(info.find("Width: 661"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 552"), std::string::npos) << info;

    // The title and the application's icon, as the X server holds them.
    EXPECT_NE(Shell("xprop -id " + id + " WM_NAME").find("\"" + kTitle + "\""), std::string::npos);
    const wxBitmap icon = ResourceBitmap("SlotwiseIcon");
    ASSERT_TRUE(icon.IsOk());
    const std::string iconProp = Shell("xprop -id " + id + " _NET_WM_ICON");
    const std::string size = "Icon (" + std::to_string(icon.GetWidth()) + " x " + std::to_string(icon.GetHeight()) + ")";
    EXPECT_NE(iconProp.find(size), std::string::npos) << iconProp.substr(0, 200);
}

} // namespace
