// Entry point of the test programs that need no display: the toolkit's base
// library is initialised (strings, logging, threads), no GUI application.
#include <gtest/gtest.h>
#include "core/ModulesStayMapped.h"
#include <wx/init.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    KeepRealModulesMapped();
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
