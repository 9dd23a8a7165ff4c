// Helpers of the tests that run the real program as a process.
#pragma once

#include <string>
#include <sys/types.h>

// The standard output of a shell command.
std::string Shell(const std::string& command);
// The top-level window of process pid whose title is title ("" while none).
std::string FindWindow(pid_t pid, const std::string& title);
// build/keystead.
std::string KeysteadProgram();
