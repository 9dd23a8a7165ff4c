/*
 * Gives a test its own SoftHSM2 token store by writing a configuration into a fresh temporary
 * folder and pointing an environment variable at it. Child processes inherit that variable, which
 * is how the command-line tool run by InitToken finds the same store. The variable belongs to the
 * whole process, so overlapping environments must end in reverse order.
 */
#include "core/SoftHsmEnv.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        // A single-quoted shell string cannot contain a quote, so it is closed, an escaped quote
        // added, and reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

int RunCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[512];
    size_t n;
    // Reads to end of file before pclose, so the command cannot block on a full pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    // Exit code 3 returns 3; a shell ended by a signal returns -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeTempDir(const std::string& prefix)
{
    // mkdtemp replaces the six X characters in place, so this same string ends up as the real
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

void RemoveTree(const std::string& dir)
{
    // The error_code overload reports failure without throwing, which matters because a destructor
    // calls this.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

SoftHsmEnv::SoftHsmEnv() : m_dir(MakeTempDir("keystead-softhsm-"))
{
    std::filesystem::create_directory(m_dir + "/tokens");
    std::ofstream conf(m_dir + "/softhsm2.conf");
    conf << "directories.tokendir = " << m_dir << "/tokens\n"
         << "objectstore.backend = file\n"
         << "log.level = ERROR\n"
         << "slots.removable = false\n";
    conf.close();
    if (const char* previous = std::getenv("SOFTHSM2_CONF"))
    {
        // The flag tells a variable that was set but empty from one that was not set.
        m_hadPreviousConf = true;
        m_previousConf = previous;
    }
    setenv("SOFTHSM2_CONF", (m_dir + "/softhsm2.conf").c_str(), 1);
}

SoftHsmEnv::~SoftHsmEnv()
{
    if (m_hadPreviousConf)
        setenv("SOFTHSM2_CONF", m_previousConf.c_str(), 1);
    else
        unsetenv("SOFTHSM2_CONF");
    RemoveTree(m_dir);
}

bool SoftHsmEnv::InitToken(const std::string& label, const std::string& soPin,
                           const std::string& userPin, CK_SLOT_ID* slot,
                           std::string* output) const
{
    std::string text;
    const int status = RunCommand("softhsm2-util --init-token --free --label " + ShellQuote(label) +
                                      " --so-pin " + ShellQuote(soPin) + " --pin " +
                                      ShellQuote(userPin),
                                  &text);
    if (output != nullptr)
        *output = text;
    if (status != 0)
        return false;
    // "The token has been initialized and is reassigned to slot 1234567"
    const std::string marker = "reassigned to slot ";
    const size_t at = text.find(marker);
    // A zero exit status without the marker still counts as failure, because no slot id can be
    // read.
    if (at == std::string::npos)
        return false;
    if (slot != nullptr)
        *slot = std::strtoul(text.c_str() + at + marker.size(), nullptr, 10);
    return true;
}
