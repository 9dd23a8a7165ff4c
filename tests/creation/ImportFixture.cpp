/*
 * Drives the program's own frame to a ready session, then reads module state back for the tests.
 * Start does the work in a fixed order: token, module, slot node, session, login; the session
 * handle it stores is what the attribute and object helpers pass to the call layer. Those helpers
 * reach the module through Cryptoki(), while Calls searches the frame's log. NamedPipe stands
 * apart, with a thread of its own that frees a reader stuck on a pipe.
 */
#include "ImportFixture.h"

#include "creation/CryptoProviders.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/SessionData.h"
#include "sessions/SessionsPage.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"
#include "vocab/HexText.h"
#include "vocab/NumberText.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

void ImportTest::SetUp()
{
    FrameTest::SetUp();
    // As the program does at start-up.
    LoadCryptoProviders();
}

// The ASSERT macros leave only this method, not the calling test; when one fails before the end,
// session keeps CK_INVALID_HANDLE.
void ImportTest::Start(const wxString& modulePath, bool readWrite, bool login)
{
    std::string output;
    ASSERT_TRUE(env.InitToken("Token1", "12345678", "1111", &slot, &output)) << output;
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(modulePath);

    wxTreeItemIdValue cookie;
    bool selected = false;
    for (wxTreeItemId node = slotTree()->GetFirstChild(slotRoot(), cookie); node.IsOk();
         node = slotTree()->GetNextChild(slotRoot(), cookie))
    {
        // The cast gives null for a node without item data or with another type, so such nodes are
        // skipped.
        auto* data = dynamic_cast<CSlotsListItemData*>(slotTree()->GetItemData(node));
        if (data && data->slotID == slot)
        {
            slotTree()->SelectItem(node);
            selected = true;
            break;
        }
    }
    ASSERT_TRUE(selected) << "no node for slot " << slot;
    Click(readWrite ? ID_OPEN_RW_SESSION : ID_OPEN_RO_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    currentSessionChoice()->SetSelection(0);
    Select(ID_CURRENT_SESSION, 0);
    auto* data = SessionEntry(0);
    ASSERT_NE(data, nullptr);
    session = data->sessionHandle;

    if (login)
    {
        sessionsPage()->pinText->SetValue("1111");
        sessionsPage()->userTypeChoice->SetSelection(0);
        sessionsPage()->pinIsHexCheck->SetValue(false);
        Click(ID_LOGIN);
        ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    }
    // Start-up prompts and records are dropped here, so what a test finds later comes from its own
    // actions.
    prompts().Clear();
    log->Clear();
}

// Asks twice: first with a null buffer for the length, then with a buffer of that size. An 11-byte
// serial sets ulValueLen to 11, and the second call fills the 11 bytes. A failure in either call
// gives an empty vector, so only rvOut tells it from an empty value.
std::vector<CK_BYTE> ImportTest::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rvOut)
{
    CK_ATTRIBUTE query{type, nullptr, 0};
    CK_RV rv = Cryptoki().C_GetAttributeValue(session, object, &query, 1);
    std::vector<CK_BYTE> value;
    // The unavailable marker is the largest CK_ULONG; taken as a length, it would make resize
    // throw.
    if (rv == CKR_OK && query.ulValueLen != CK_UNAVAILABLE_INFORMATION)
    {
        value.resize(query.ulValueLen);
        query.pValue = value.data();
        rv = Cryptoki().C_GetAttributeValue(session, object, &query, 1);
        value.resize(rv == CKR_OK ? query.ulValueLen : 0);
    }
    if (rvOut)
        *rvOut = rv;
    return value;
}

std::string ImportTest::AttributeHex(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    return BytesToHex(Attribute(object, type)).ToStdString();
}

CK_ULONG ImportTest::ULongAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    const std::vector<CK_BYTE> bytes = Attribute(object, type);
    // All bits set is the answer for a failed read or a value of another size, so it can't be
    // mistaken for a class or type of 0.
    CK_ULONG value = ~CK_ULONG(0);
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

bool ImportTest::BoolAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    const std::vector<CK_BYTE> bytes = Attribute(object, type);
    // A wrong length also fails the test; otherwise the false returned below could satisfy an
    // EXPECT_FALSE on a missing attribute.
    EXPECT_EQ(bytes.size(), 1u) << "attribute 0x" << std::hex << type;
    return bytes.size() == 1 && bytes[0] != 0;
}

std::vector<CK_OBJECT_HANDLE> ImportTest::Objects(CK_OBJECT_CLASS objectClass)
{
    CCryptoki& cryptoki = Cryptoki();
    CK_ATTRIBUTE match{CKA_CLASS, &objectClass, sizeof objectClass};
    const bool any = objectClass == ~CK_ULONG(0);
    std::vector<CK_OBJECT_HANDLE> found;
    if (cryptoki.C_FindObjectsInit(session, any ? nullptr : &match, any ? 0 : 1) != CKR_OK)
        return found;
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG count = 0;
    // Handles come in batches until one is empty: 70 objects arrive as 64, then 6, then 0.
    while (cryptoki.C_FindObjects(session, batch, 64, &count) == CKR_OK && count > 0)
        found.insert(found.end(), batch, batch + count);
    // Ends the search, because a session with an active search refuses to begin another.
    cryptoki.C_FindObjectsFinal(session);
    return found;
}

bool ImportTest::Exists(CK_OBJECT_HANDLE object)
{
    CK_RV rv = CKR_OK;
    Attribute(object, CKA_CLASS, &rv);
    return rv == CKR_OK;
}

CK_OBJECT_HANDLE ImportTest::ShownHandle(const wxString& text)
{
    CK_OBJECT_HANDLE handle = 0;
    if (!text.StartsWith("0x") || !ParseHandle(text, handle))
        return 0;
    return handle;
}

std::vector<wxString> ImportTest::Calls(const wxString& prefix) const
{
    std::vector<wxString> found;
    for (const wxString& record : log->Records())
        if (record.StartsWith(prefix))
            found.push_back(record);
    return found;
}

ImportTest::Control ImportTest::TestModule()
{
    Control control;
    // RTLD_NOLOAD finds the module only if it is already in the process, so the functions below
    // act on the instance the frame uses.
    void* module = dlopen(KEYSTEAD_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!module)
    {
        ADD_FAILURE() << "test module not loaded";
        return control;
    }
    control.reset = reinterpret_cast<void (*)()>(dlsym(module, "ktm_reset"));
    control.fail = reinterpret_cast<int (*)(const char*, CK_RV)>(dlsym(module, "ktm_fail"));
    control.failAfter = reinterpret_cast<int (*)(const char*, unsigned long, CK_RV)>(dlsym(module, "ktm_fail_after"));
    control.failOnce = reinterpret_cast<int (*)(const char*, unsigned long, CK_RV)>(dlsym(module, "ktm_fail_once"));
    control.callCount = reinterpret_cast<long (*)(const char*)>(dlsym(module, "ktm_call_count"));
    dlclose(module);   // the frame keeps its own reference
    if (!control.reset || !control.fail || !control.failAfter || !control.failOnce || !control.callCount)
        ADD_FAILURE() << "test module control functions missing";
    return control;
}

NamedPipe::NamedPipe(const std::string& path, int seconds) : m_path(path)
{
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    m_helper = std::thread([this, seconds] {
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // Sleeping in 20 ms steps lets the destructor end the wait early instead of sitting out
        // all the seconds.
        while (!m_done && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Opening the writing end succeeds only while a reader has the pipe open.
        while (!m_done)
        {
            // Without O_NONBLOCK this open would itself block until a reader came, and the
            // destructor's join would hang.
            const int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
            {
                m_released = true;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

NamedPipe::~NamedPipe()
{
    // The thread uses the path and both flags, so it must be stopped and joined before they go;
    // destroying a joinable std::thread would end the program.
    m_done = true;
    m_helper.join();
    unlink(m_path.c_str());
}
