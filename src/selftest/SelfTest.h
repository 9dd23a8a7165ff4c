// The module self-test: for an open session it tries every mechanism the token
// lists that the test knows how to try, with session keys it makes for the
// purpose (never token objects), and checks each result with OpenSSL. Every
// object it made is destroyed before it returns, also after a failure or a
// cancel. Every module call goes through the call layer.
#pragma once

#include "selftest/ReferenceCrypto.h"

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

class CCryptoki;

enum class CheckResult
{
    Passed,
    Failed,
    NotSupported,
    Skipped,
};
// "passed", "failed", "not supported", "skipped".
const char* CheckResultText(CheckResult result);

struct SelfTestCheck
{
    std::string mechanism;   // "CKM_AES_CBC"
    std::string name;        // what was tried
    CheckResult result = CheckResult::Skipped;
    std::string detail;      // why it failed or was skipped
    std::string expected;    // failed comparisons: the bytes expected and those the module gave, in hex
    std::string actual;
    double milliseconds = 0;
};

struct SelfTestMechanism
{
    std::string name;
    CK_MECHANISM_TYPE type = 0;
    CK_ULONG minKeySize = 0;
    CK_ULONG maxKeySize = 0;
    std::string flags;       // " CKF_SIGN CKF_VERIFY", as the log names them
    std::string infoError;   // C_GetMechanismInfo's failure, if it failed
};

struct SelfTestReport
{
    // Module and token, as their fields read (trailing blanks removed).
    std::string manufacturer, libraryDescription, cryptokiVersion, libraryVersion;
    CK_SLOT_ID slot = 0;
    std::string tokenLabel, tokenManufacturer, tokenModel, tokenSerial, tokenFlags;
    std::vector<SelfTestMechanism> mechanisms;
    std::vector<SelfTestCheck> checks;
    bool cancelled = false;
    std::string error;       // why the test could not run at all
    // Objects the session could see before and after (token and session objects).
    long objectsBefore = -1;
    long objectsAfter = -1;

    size_t Count(CheckResult result) const;
    bool AnyFailed() const { return Count(CheckResult::Failed) > 0 || !error.empty(); }
    std::string Markdown() const;
    std::string Json() const;
};

// Told before each check; answers false to cancel the rest.
class SelfTestProgress
{
public:
    virtual ~SelfTestProgress() = default;
    virtual bool Step(size_t done, size_t total, const std::string& check) = 0;
};

// Runs the self-test for `session` (open on `slot`, logged in when the token
// needs it). The checks run in a session of their own on the slot, which
// shares the login; `session` counts the objects before and after.
SelfTestReport RunSelfTest(CCryptoki& cryptoki, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                           SelfTestProgress* progress = nullptr);
