/*
 * Runs shell commands and collects their standard output, and through xwininfo and xprop finds the
 * X11 window that has a given title and belongs to a given process. A command that cannot be
 * started gives empty text.
 */
#include "AppProcess.h"

#include <cstdio>
#include <regex>

std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::string FindWindow(pid_t pid, const std::string& title)
{
    const std::string tree = Shell("xwininfo -root -children 2>/dev/null");
    std::regex line("(0x[0-9a-f]+) \"([^\"]*)\"");
    for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it)
    {
        if ((*it)[2] != title)
            continue;
        const std::string id = (*it)[1];
        // Several windows may share a title, so the window's process ID property decides.
        const std::string pidProp = Shell("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        if (pidProp.find("= " + std::to_string(pid)) != std::string::npos)
            return id;
    }
    return std::string();
}

std::string KeysteadProgram()
{
    return std::string(KEYSTEAD_BINARY_DIR) + "/keystead";
}
