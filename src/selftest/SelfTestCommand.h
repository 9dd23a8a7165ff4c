// `keystead --self-test MODULE [--slot ID] [--pin-file FILE] --report FILE`:
// loads and initializes the module, opens a session on the slot (the first
// with a token unless named), logs in with the PIN file's first line when one
// is given, runs the self-test, writes the report and summarizes it.
#pragma once

#include <ostream>
#include <string>

struct SelfTestCommand
{
    std::string module;
    std::string slot;      // decimal or 0x hexadecimal; "" for the first slot with a token
    std::string pinFile;
    std::string report;    // JSON when it ends in ".json", Markdown otherwise
};

// Exit codes: 0 every check passed (or was not supported or skipped), 1 a check
// failed, 3 the self-test could not run (module, slot, session, login, report file).
int RunSelfTestCommand(const SelfTestCommand& command, std::ostream& out, std::ostream& err);
