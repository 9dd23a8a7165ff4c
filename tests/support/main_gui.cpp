// Entry point of the GUI test programs: a toolkit application is initialised
// on the display (Xvfb in the test run), then the tests run on the GUI thread.
#include <gtest/gtest.h>
#include "gui/TestApp.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestAppSession session(argc, argv);
    if (!session.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
