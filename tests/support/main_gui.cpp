// Entry point of the GUI test programs: a toolkit application is initialised
// on the display (Xvfb in the test run), then the tests run on the GUI thread.
#include <gtest/gtest.h>
#include "core/ModulesStayMapped.h"
#include "gui/TestApp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<char*> original(argv, argv + argc);   // gtest takes its flags out of argv
    original.push_back(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    KeepRealModulesMapped();
    TestAppSession session(argc, argv);
    if (!session.IsOk())
    {
        // Connecting to a virtual display shared by parallel test programs can
        // fail now and then: start again in a fresh process a few times.
        const char* display = std::getenv("DISPLAY");
        const char* tries = std::getenv("KEYSTEAD_GUI_TEST_TRIES");
        const int attempt = tries ? std::atoi(tries) : 0;
        std::fprintf(stderr, "could not initialise the GUI on display %s (attempt %d)\n",
                     display ? display : "(none)", attempt + 1);
        if (display && attempt < 3)
        {
            setenv("KEYSTEAD_GUI_TEST_TRIES", std::to_string(attempt + 1).c_str(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            execv("/proc/self/exe", original.data());
        }
        return 2;
    }
    return RUN_ALL_TESTS();
}
