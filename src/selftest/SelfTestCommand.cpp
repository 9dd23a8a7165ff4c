/*
 * Runs the self-test without a window, in one pass from the arguments to an exit code. Bad
 * arguments stop it before the module is loaded; from there each stage, from function list to
 * login, needs the one before and ends the run with a message when it fails. The PIN lives in one
 * string, wiped once login has used it or an earlier stage has failed. After C_Initialize
 * succeeds, a local guard finalizes the module on every way out.
 */
#include "selftest/SelfTestCommand.h"

#include "cryptoki/CryptokiObject.h"
#include "selftest/SelfTest.h"
#include "vocab/Names.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <openssl/crypto.h>
#include <vector>

namespace
{
bool ParseSlot(const std::string& text, CK_SLOT_ID& slot)
{
    // strtoull would take these starts itself: it skips blanks and wraps "-1" round to the largest
    // value without setting errno.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // strtoull sets errno on overflow but never clears it, so an old value would pass for an
    // overflow.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix decide: "0x10" is slot 16, "10" is slot 10. The end check refuses
    // "10x", where parsing stops early.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    slot = static_cast<CK_SLOT_ID>(value);
    return true;
}

// The PIN file's first line, without its line end.
bool ReadPin(const std::string& path, std::string& pin)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::getline(file, pin);
    if (!pin.empty() && pin.back() == '\r')
        pin.pop_back();
    return true;
}

// Overwrites before clearing, since clear() alone leaves the characters in memory. A compiler may
// drop a plain memset of memory that is not read again, but not this call.
void Wipe(std::string& secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

std::string Returned(const char* function, CK_RV rv)
{
    return std::string(function) + " returned " + ReturnCodeText(rv).utf8_string();
}
} // namespace

int RunSelfTestCommand(const SelfTestCommand& command, std::ostream& out, std::ostream& err)
{
    const auto fail = [&err](const std::string& why) {
        err << "keystead: self-test: " << why << "\n";
        return 3;
    };
    CK_SLOT_ID slot = 0;
    if (!command.slot.empty() && !ParseSlot(command.slot, slot))
        return fail("'" + command.slot + "' is not a slot ID");
    std::string pin;
    if (!command.pinFile.empty() && !ReadPin(command.pinFile, pin))
        return fail("cannot read the PIN file '" + command.pinFile + "'");

    // The library stays mapped until the process ends, right after the run:
    // what the module still holds then is its own (leak checkers name it).
    void* library = dlopen(command.module.c_str(), RTLD_NOW);
    if (!library)
    {
        Wipe(pin);
        const char* why = dlerror();
        return fail("cannot load '" + command.module + "': " + (why ? why : "unknown error"));
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    CK_RV rv = getFunctionList ? getFunctionList(&list) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv != CKR_OK || !list)
    {
        Wipe(pin);
        return fail("the module gives no function list (" + Returned("C_GetFunctionList", rv) + ")");
    }
    CCryptoki ck;
    ck.SetFunctionList(list);
    if ((rv = ck.C_Initialize(nullptr)) != CKR_OK)
    {
        Wipe(pin);
        return fail(Returned("C_Initialize", rv));
    }
    // Declared after ck and so destroyed before it, while the call can still be made. Finalizing
    // also ends the session that a failed login leaves open.
    struct Finalize
    {
        CCryptoki& ck;
        ~Finalize() { ck.C_Finalize(nullptr); }
    } finalize{ck};

    if (command.slot.empty())
    {
        CK_ULONG count = 0;
        // The first call asks for the count, the second fills the list. The count is tested again
        // afterwards because a token can be removed in between.
        rv = ck.C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> slots(count);
        if (rv == CKR_OK && count > 0)
            rv = ck.C_GetSlotList(CK_TRUE, slots.data(), &count);
        if (rv != CKR_OK || count == 0 || slots.empty())
        {
            Wipe(pin);
            return fail(rv != CKR_OK ? Returned("C_GetSlotList", rv) : "no slot holds a token");
        }
        slot = slots[0];
    }
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rv = ck.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    // A write-protected token refuses a read/write session, so a read-only one is tried before
    // giving up.
    if (rv == CKR_TOKEN_WRITE_PROTECTED)
        rv = ck.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK)
    {
        Wipe(pin);
        return fail(Returned("C_OpenSession", rv));
    }
    if (!command.pinFile.empty())
    {
        rv = ck.C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        Wipe(pin);
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
            return fail(Returned("C_Login", rv));
    }

    const SelfTestReport report = RunSelfTest(ck, slot, session);
    ck.C_CloseSession(session);

    // The length test keeps the subtraction from wrapping on names under five characters. "a.json"
    // has six, so the comparison starts at position 1.
    const bool json = command.report.size() >= 5 && command.report.compare(command.report.size() - 5, 5, ".json") == 0;
    {
        std::ofstream file(command.report, std::ios::binary | std::ios::trunc);
        const std::string text = json ? report.Json() : report.Markdown();
        file << text;
        // Closing flushes the buffer, so a full disk may show in the stream state only after this.
        file.close();
        if (!file)
            return fail("cannot write the report '" + command.report + "'");
    }
    out << "Self-test of " << command.module << ", slot " << slot << ": " << report.checks.size() << " checks, "
        << report.Count(CheckResult::Passed) << " passed, " << report.Count(CheckResult::Failed) << " failed, "
        << report.Count(CheckResult::NotSupported) << " not supported, " << report.Count(CheckResult::Skipped)
        << " skipped; report in " << command.report << "\n";
    // The report is already written, so the file holds the reason too. This must come before
    // AnyFailed(), which also counts an error and would turn the 3 into a 1.
    if (!report.error.empty())
        return fail(report.error);
    return report.AnyFailed() ? 1 : 0;
}
