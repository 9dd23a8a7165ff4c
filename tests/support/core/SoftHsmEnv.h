// A private SoftHSM2 configuration for one test: a temporary folder holding
// softhsm2.conf and an empty token folder, SOFTHSM2_CONF pointing at it for the
// object's lifetime. Everything is removed and the variable restored afterwards.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

class SoftHsmEnv
{
public:
    SoftHsmEnv();
    ~SoftHsmEnv();
    SoftHsmEnv(const SoftHsmEnv&) = delete;
    SoftHsmEnv& operator=(const SoftHsmEnv&) = delete;

    // The temporary folder (holds softhsm2.conf and tokens/).
    const std::string& Dir() const { return m_dir; }

    // Initializes a token in the free slot with softhsm2-util. On success stores
    // the slot id the token was reassigned to and returns true; otherwise
    // returns false with the tool's output in `output`.
    bool InitToken(const std::string& label, const std::string& soPin,
                   const std::string& userPin, CK_SLOT_ID* slot = nullptr,
                   std::string* output = nullptr) const;

    static const char* ModulePath() { return "/usr/lib/softhsm/libsofthsm2.so"; }

private:
    std::string m_dir;
    std::string m_previousConf;
    bool m_hadPreviousConf = false;
};

// Runs a shell command, returns its exit status and its standard output and error.
int RunCommand(const std::string& command, std::string* output = nullptr);
// A text quoted for the shell.
std::string ShellQuote(const std::string& text);
// A fresh temporary folder (mkdtemp) whose name starts with `prefix`.
std::string MakeTempDir(const std::string& prefix);
// Removes a folder and everything in it.
void RemoveTree(const std::string& dir);
