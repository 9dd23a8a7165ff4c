// The command line, read before the toolkit starts so that --help, --version
// and a wrong command line answer without a display.
#pragma once

#include <string>

struct CommandLine
{
    enum class Action { Run, Help, Version, Error, SelfTest };
    Action action = Action::Run;
    std::string module;       // MODULE to load at start ("" for none)
    bool initialize = false;  // --initialize: initialize MODULE after loading it
    std::string error;        // what is wrong, for Action::Error
    // --self-test MODULE [--slot ID] [--pin-file FILE] --report FILE
    std::string slot;         // as given ("" for the first slot with a token)
    std::string pinFile;
    std::string report;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
// The usage text, "Usage: keystead ..." with the options, ending in a newline.
std::string CommandLineUsage();
