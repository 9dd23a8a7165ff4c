/*
 * Turns the arguments into a CommandLine in one left-to-right pass, then checks how the options
 * combine once all are known. It prints and loads nothing; the caller acts on the returned action.
 * A malformed argument ends the pass at once, whereas help and version are only recorded, so the
 * arguments after them are still checked.
 */
#include "app/CommandLine.h"

#include <cstring>

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    bool optionsEnd = false;
    bool selfTest = false;
    // Works on the shared line, so fields read before the error stay filled in, and Error replaces
    // an action recorded earlier: "--help --bogus" ends as Error.
    auto fail = [&line](const std::string& error) {
        line.action = CommandLine::Action::Error;
        line.error = error;
        return line;
    };
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        // A lone "-" is not an option and becomes the MODULE, as does an argument with a leading
        // dash after "--".
        if (!optionsEnd && arg[0] == '-' && arg[1] != '\0')
        {
            if (std::strcmp(arg, "--") == 0)
                optionsEnd = true;
            else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)
                line.action = CommandLine::Action::Help;
            else if (std::strcmp(arg, "--version") == 0)
            {
                // Help wins over version in either order.
                if (line.action != CommandLine::Action::Help)
                    line.action = CommandLine::Action::Version;
            }
            else if (std::strcmp(arg, "-i") == 0 || std::strcmp(arg, "--initialize") == 0)
                line.initialize = true;
            else if (std::strcmp(arg, "--self-test") == 0 || std::strcmp(arg, "--slot") == 0 ||
                     std::strcmp(arg, "--pin-file") == 0 || std::strcmp(arg, "--report") == 0)
            {
                if (i + 1 >= argc)
                    return fail(std::string(arg) + " needs a value");
                // The next argument is consumed whatever it looks like, so a value may begin with
                // a dash.
                const char* value = argv[++i];
                if (std::strcmp(arg, "--self-test") == 0)
                {
                    // The self-test's module shares its field with the positional MODULE, so one
                    // excludes the other in either order.
                    if (!line.module.empty())
                        return fail(std::string("only one MODULE can be given ('") + value + "')");
                    line.module = value;
                    selfTest = true;
                }
                else if (std::strcmp(arg, "--slot") == 0)
                    line.slot = value;
                else if (std::strcmp(arg, "--pin-file") == 0)
                    line.pinFile = value;
                else
                    line.report = value;
            }
            else
                return fail(std::string("unknown option '") + arg + "'");
            continue;
        }
        if (!line.module.empty())
            return fail(std::string("only one MODULE can be given ('") + arg + "')");
        line.module = arg;
    }
    // Options may come in any order, so their combination can be judged only here. Help and
    // Version skip these checks: "--help --slot 1" still shows the help.
    const bool selfTestOptions = !line.slot.empty() || !line.pinFile.empty() || !line.report.empty();
    if (line.action == CommandLine::Action::Run && (selfTest || selfTestOptions))
    {
        if (!selfTest)
            return fail("--slot, --pin-file and --report go with --self-test");
        if (line.report.empty())
            return fail("--self-test needs --report FILE");
        if (line.initialize)
            return fail("--initialize does not go with --self-test");
        line.action = CommandLine::Action::SelfTest;
        return line;
    }
    if (line.action == CommandLine::Action::Run && line.initialize && line.module.empty())
        return fail("--initialize needs a MODULE");
    return line;
}

std::string CommandLineUsage()
{
    return "Usage: keystead [OPTIONS] [MODULE]\n"
           "A desktop tool for PKCS#11 modules: loads MODULE (a PKCS#11 shared library)\n"
           "at start when one is named, as Module > Load would.\n"
           "\n"
           "Options:\n"
           "  -i, --initialize  initialize MODULE after loading it\n"
           "      --self-test MODULE [--slot ID] [--pin-file FILE] --report FILE\n"
           "                    run the module self-test without a window and save its\n"
           "                    report (JSON when FILE ends in .json, Markdown otherwise);\n"
           "                    exit code 1 when a check failed\n"
           "  -h, --help        show this help and exit\n"
           "      --version     show the version and exit\n";
}
