// Fixture of the import and creation page tests: a frame with SoftHSM2 (or the
// test module in front of it) loaded, one token "Token1" (SO PIN "12345678",
// user PIN "1111"), a read-write session made current and the user logged in;
// helpers read objects back through the frame's call layer.
#pragma once

#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include <wx/config.h>

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Texts in test failures.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.ToStdString(wxConvUTF8) << '"';
}

class ImportTest : public FrameTest
{
protected:
    void SetUp() override;

    // Loads the module, opens a session on the token's slot (read-write unless
    // told otherwise) and logs the user in when asked.
    void Start(const wxString& modulePath, bool readWrite = true, bool login = true);
    void StartSoftHsm() { Start(SoftHsmEnv::ModulePath()); }
    void StartTestModule() { Start(KEYSTEAD_TEST_MODULE); }

    CK_SESSION_HANDLE Session() const { return session; }

    // An attribute's value; `rv` (when given) receives the call's result.
    std::vector<CK_BYTE> Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr);
    std::string AttributeHex(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    CK_ULONG ULongAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    bool BoolAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    // Handles of the token's objects of that class (every object for ~0).
    std::vector<CK_OBJECT_HANDLE> Objects(CK_OBJECT_CLASS objectClass = ~CK_ULONG(0));
    bool Exists(CK_OBJECT_HANDLE object);

    // The handle a result field shows ("0x%.8X"); 0 when empty or not a handle.
    static CK_OBJECT_HANDLE ShownHandle(const wxString& text);
    // Log records that start with prefix.
    std::vector<wxString> Calls(const wxString& prefix) const;

    // The test module's control functions (after StartTestModule).
    struct Control
    {
        void (*reset)() = nullptr;
        int (*fail)(const char*, CK_RV) = nullptr;
        int (*failAfter)(const char*, unsigned long, CK_RV) = nullptr;
        int (*failOnce)(const char*, unsigned long, CK_RV) = nullptr;
        long (*callCount)(const char*) = nullptr;
    };
    Control TestModule();

    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
};

// A named pipe made for a test. While the object lives, a helper thread opens the
// pipe for writing once `seconds` have passed and closes it again, so that a reader
// blocked in open() goes on (and reads nothing) instead of hanging the test.
class NamedPipe
{
public:
    NamedPipe(const std::string& path, int seconds = 5);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    const std::string& Path() const { return m_path; }
    // Whether the helper had to open the pipe to release a blocked reader.
    bool Released() const { return m_released; }

private:
    std::string m_path;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_released{false};
    std::thread m_helper;
};

// The import pages' message for a file that is not a regular file.
inline wxString NotRegularMessage(const std::string& path)
{
    return "Warning: " + wxString::FromUTF8(path) + " is not a regular file: only regular files can be imported";
}
