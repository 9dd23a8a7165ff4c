// Fault sweep: every module function the program calls, failed with several
// return codes through every command that calls it. Each case checks that the
// command ends (no crash, no hang), that the user sees the failure by the
// code's name where it belongs, and that the views are left as they should be.
//
// One row per (function, command). Commands added later add rows to kRows:
// say where the frame starts, what to prepare, how to send the command and
// what the views show afterwards.
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "creation/ImportFiles.h"
#include "gui/FrameFixture.h"

#include "creation/CertificatePage.h"
#include "creation/CertificateParsing.h"
#include "creation/DataObjectPage.h"
#include "creation/Pkcs12Page.h"
#include "creation/SecretKeyPage.h"
#include "creation/SetAttributePage.h"
#include "objects/ObjectsPage.h"
#include "sessions/SessionData.h"
#include "sessions/SessionsPage.h"
#include "slots/SlotTree.h"
#include "slots/TokensPage.h"
#include "common/Ids.h"
#include "common/PageLayout.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <functional>
#include <string>
#include <vector>

// Declared at global scope, ahead of the unnamed namespace, because the rows' functions take a
// FaultSweep& while the class itself is parameterized by FaultRow. Inside the namespace the name
// would stand for a second, different type.
class FaultSweep;

namespace
{
// A return code together with its spelling. The expectations build message texts and log prefixes
// from `name`, so it has to match the constant's name letter for letter; CODE below makes both
// from one word.
struct Code
{
    CK_RV rv;
    const char* name;
};

// Where the frame is when a case starts.
enum class Start
{
    // Fresh loads the module for any state other than Empty and initializes it only for
    // Initialized. A state added here would be loaded but not initialized until Fresh is told
    // otherwise.
    Empty,       // no module
    Loaded,      // the test module loaded, not initialized
    Initialized, // loaded and initialized, slot tree filled
};

// An aggregate filled by position in kRows, so the order of the fields is part of every row.
// `logged` comes last with a default, which lets a row leave it out; a new field without a default
// has to be given in each row.
struct FaultRow
{
    // Passed by name to the test module for both the failure and the call count.
    // "C_GetFunctionList" is treated apart in Inject, and `skip` has no effect for it.
    const char* function; // the module function made to fail
    // Counted from the moment the failure is set, not from the start of the case. With 1, the
    // first call the command makes goes through and the second fails, as do the later ones: that
    // is how a row reaches the second half of a size-then-fill pair of calls.
    unsigned long skip;   // calls to it that still go through first
    // RowName joins it to the function to make the test's name, so it may hold only letters,
    // digits and underscores, and the pair must be unique in the table. Two rows may share a
    // command if their functions differ.
    const char* command;  // the command, for the test's name
    Start start;
    // When false, Fresh switches the monitor off before the module is initialized. Rows that set
    // it usually wait in `prepare` until tm.waiting() is 1, so that the command meets a monitor
    // already inside its wait.
    bool monitor;              // slot-event monitor running
    // The test body runs one complete case for each code, and refuses a row with fewer than three
    // codes or with another code in first place.
    std::vector<Code> codes;   // CKR_DEVICE_ERROR first, then codes of the function
    // Runs before the `before` snapshot is taken, so what it opens, lists or types belongs to the
    // state the command is expected to keep. Only this function may be null: the test body tests
    // it, but calls `act` and `expect` directly, and an empty std::function throws when called.
    std::function<void(FaultSweep&)> prepare; // before the failure is set (may be empty)
    std::function<void(FaultSweep&)> act;     // sends the command
    std::function<void(FaultSweep&, const Code&)> expect;
    // False only where `act` destroys the frame: the log checked afterwards then belongs to the
    // new window and knows nothing of the failure.
    bool logged = true; // the log still holds the failure afterwards (the window lives on)
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as FaultRow. Without it a failing test would print the row as raw bytes.
void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.function << " through " << row.command;
}

// What the user sees of the main window.
struct Views
{
    // Snapshot overwrites the fields it can read. Text of a tree that has no root stays empty,
    // which is different from a tree whose root says that there is nothing to show.
    bool loaded = false;
    bool initialized = false;
    wxString slots;    // slot tree, one node a line
    wxString sessions; // session tree
    wxString choice;   // current-session entries
    // As the rows use them: field 0 speaks of the module, field 1 of the slots and field 2 of the
    // sessions.
    wxString status[3];
    wxString objects;  // object tree, the selected node marked with "*"
    wxString value;    // the object page's "Value :" field

    // Most rows rest on this comparison to show that a failed command changed nothing. A field
    // added to Views must be added here, in Snapshot and in PrintTo, or a change in it goes
    // unnoticed or unexplained.
    bool operator==(const Views& o) const
    {
        return loaded == o.loaded && initialized == o.initialized && slots == o.slots && sessions == o.sessions &&
               choice == o.choice && status[0] == o.status[0] && status[1] == o.status[1] &&
               status[2] == o.status[2] && objects == o.objects && value == o.value;
    }
};

// Printed by GoogleTest when two snapshots differ. The tree texts and the choice end each entry
// with a line break of their own, so the next heading can follow them directly.
void PrintTo(const Views& v, std::ostream* os)
{
    *os << "loaded=" << v.loaded << " initialized=" << v.initialized << "\nslots:\n"
        << v.slots.utf8_string() << "sessions:\n"
        << v.sessions.utf8_string() << "choice: " << v.choice.utf8_string() << "\nstatus: "
        << v.status[0].utf8_string() << " | " << v.status[1].utf8_string() << " | " << v.status[2].utf8_string()
        << "\nobjects:\n" << v.objects.utf8_string() << "value: " << v.value.utf8_string();
}
} // namespace

// Outside the unnamed namespace because wxString is a global type and the lookup by argument
// searches there. The quotes make blanks at the ends visible, which matters for texts such as the
// status line that ends in ") ".
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

// Fixture of one row. The base class's members are made public by using-declarations because the
// rows are free lambdas, not members. One fixture object serves all codes of a row: its token and
// its members live on from one code to the next, while Fresh replaces the frame each time. What a
// row leaves in the token would therefore be met by the next code.
class FaultSweep : public FrameTest, public ::testing::WithParamInterface<FaultRow>
{
public:
    // The rows drive the frame as the test itself does.
    using FrameTest::Click;
    using FrameTest::CreateFrame;
    using FrameTest::DestroyFrame;
    using FrameTest::frame;
    // The frame's parts, reached by the rows' functions.
    using FrameTest::certificatePage;
    using FrameTest::currentSessionChoice;
    using FrameTest::SessionEntry;
    using FrameTest::sessionRoot;
    using FrameTest::sessionTree;
    using FrameTest::sessionsPage;
    using FrameTest::dataObjectPage;
    using FrameTest::IsModuleLoaded;
    using FrameTest::moduleInitialized;
    using FrameTest::objectRoot;
    using FrameTest::objectTree;
    using FrameTest::pkcs12Page;
    using FrameTest::secretKeyPage;
    using FrameTest::setAttributePage;
    using FrameTest::tokensPage;
    using FrameTest::LoadAndInitialize;
    using FrameTest::log;
    using FrameTest::Check;
    using FrameTest::Menu;
    using FrameTest::prompts;
    using FrameTest::Select;
    using FrameTest::Status;

    // Prepares one token for the whole row and records its slot number. The helpers and rows rely
    // on these PINs: "12345678" is the security officer's and "1111" the user's.
    void SetUp() override
    {
        FrameTest::SetUp();
        std::string output;
        ASSERT_TRUE(env.InitToken("Token1", "12345678", "1111", &slot, &output)) << output;
    }

    // A new frame in the row's starting state, with nothing failing.
    void Fresh(const FaultRow& row)
    {
        // The old frame goes first, then the failures, then any initialization left in the module,
        // and only then is a new frame built. The new window must not meet the state of the case
        // before.
        DestroyFrame();
        // Also drops failures a row set by itself. The rollback rows make C_CreateObject fail in
        // their `prepare`, and the Inject at the end of a case clears only the row's own function.
        tm.reset();
        // A case whose C_Finalize failed left the module behind the test
        // module initialized: finalize it for the next case.
        tm.List()->C_Finalize(nullptr);
        CreateFrame();
        prompts().Clear();
        // Sent before the module is initialized, because initialization is what starts the
        // monitor; the SlotMonitor row depends on just that.
        if (!row.monitor)
            Menu(ID_DISABLE_WAIT_THREAD);
        if (row.start != Start::Empty)
        {
            // The ASSERT below leaves only Fresh, not the test. The test body therefore looks at
            // HasFatalFailure() right after the call and gives up there.
            LoadModule(TestModulePath());
            ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
        }
        if (row.start == Start::Initialized)
        {
            InitializeModule(nullptr);
            ASSERT_TRUE(moduleInitialized()) << prompts().Last();
        }
        // The rows count messages from zero, so boxes shown while loading and initializing must
        // not be left over.
        prompts().Clear();
        log->Clear();
    }

    // Sets the row's failure, or removes it when `rv` is CKR_OK; the test body calls it both ways
    // for each code.
    void Inject(const FaultRow& row, CK_RV rv)
    {
        // C_GetFunctionList is the entry point that hands out the table of the other functions, so
        // it is refused by its own call of the test module rather than by an entry of that table.
        if (std::string(row.function) == "C_GetFunctionList")
            tm.refuseFunctionList(rv);
        else
            ASSERT_TRUE(tm.failAfter(row.function, row.skip, rv)) << row.function;
    }

    // Reads the window into one comparable value. It is called before and after the command, so it
    // only reads the widgets and selects nothing.
    Views Snapshot()
    {
        Views v;
        v.loaded = IsModuleLoaded();
        v.initialized = moduleInitialized();
        // Without a root the text stays "". This tells two outcomes apart: a refresh whose
        // C_GetSlotList failed at once leaves "", while an unloaded module leaves a root reading
        // "No Slots\n".
        if (slotRoot().IsOk())
            v.slots = TreeText(slotTree(), slotRoot());
        if (sessionRoot().IsOk())
            v.sessions = TreeText(sessionTree(), sessionRoot());
        for (unsigned i = 0; i < currentSessionChoice()->GetCount(); ++i)
            v.choice += currentSessionChoice()->GetString(i) + "\n";
        for (int field = 0; field < 3; ++field)
            v.status[field] = Status(field);
        if (objectRoot().IsOk())
        {
            v.objects = TreeText(objectTree(), objectRoot());
            // The selected label is added as one more line after the tree, for example "* LABEL =
            // data". A lost or moved selection thus breaks the comparison, though two nodes with
            // equal labels would look the same.
            const wxTreeItemId selected = objectTree()->GetSelection();
            if (selected.IsOk())
                v.objects += "* " + objectTree()->GetItemText(selected) + "\n";
        }
        v.value = objectsPage()->valueText->GetValue();
        return v;
    }

    // The one message shown, as "Caption: text".
    wxString OnlyMessage()
    {
        // EXPECT rather than ASSERT, as the function returns a value: a wrong count is reported
        // and the caller's comparison with the last message still runs. Questions are not counted
        // here; rows that care check them separately.
        EXPECT_EQ(prompts().messages.size(), 1u) << prompts().Last();
        return prompts().Last();
    }

    // Covers yes/no questions as well as message boxes, since either would mean that the user was
    // interrupted.
    void ExpectNoMessage()
    {
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
        EXPECT_TRUE(prompts().questions.empty());
    }

    // Compares beginnings only, so "C_GetSlotList" matches a record of that function whatever
    // follows. The log is cleared just before the failure is set, so a match comes from the
    // command or from what followed it.
    bool HasRecord(const wxString& prefix)
    {
        for (const wxString& record : log->Records())
            if (record.StartsWith(prefix))
                return true;
        return false;
    }

    // For records that come from the monitor: they appear some time after the command has
    // returned. Gives false when the time runs out, so a record that never comes fails the row
    // instead of hanging it.
    bool WaitForRecord(const wxString& prefix)
    {
        return WaitUntil([&] { return HasRecord(prefix); }, 10000);
    }

    // Finds the token's node by slot number, not by position, because the module may list other
    // slots beside it. The result is an invalid item when there is none, and rows use that to
    // check that a vanished slot lost its node.
    wxTreeItemId SlotNode()
    {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = slotTree()->GetFirstChild(slotRoot(), cookie); node.IsOk();
             node = slotTree()->GetNextChild(slotRoot(), cookie))
        {
            // An error line may stand in the tree without slot data. The cast gives null for it,
            // and it is passed over.
            auto* data = dynamic_cast<CSlotsListItemData*>(slotTree()->GetItemData(node));
            if (data && data->slotID == slot)
                return node;
        }
        return wxTreeItemId();
    }

    // The text starts at the slot's own node, so indentation counts from there: none for the slot
    // line, two blanks for the token, four for lines under the token.
    wxString SlotNodeText()
    {
        const wxTreeItemId node = SlotNode();
        return node.IsOk() ? TreeText(slotTree(), node) : wxString();
    }

    void SelectSlot()
    {
        const wxTreeItemId node = SlotNode();
        ASSERT_TRUE(node.IsOk()) << Snapshot().slots;
        slotTree()->SelectItem(node);
    }

    // Expects exactly one entry afterwards, so it can be used once in a fresh frame. That is also
    // why entry 0 of the choice can stand for the current session everywhere else.
    void OpenSession(bool readWrite)
    {
        SelectSlot();
        Click(readWrite ? ID_OPEN_RW_SESSION : ID_OPEN_RO_SESSION);
        ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
        prompts().Clear();
    }

    // `userType` is the position in the choice: rows log in the user with 0 and the security
    // officer with 1. This helper insists on success, so the row that makes C_Login fail fills in
    // the PIN and clicks by itself.
    void Login(int userType, const wxString& pin)
    {
        sessionsPage()->userTypeChoice->SetSelection(userType);
        sessionsPage()->pinText->SetValue(pin);
        // The PINs are to be taken as typed characters; as hexadecimal, "1111" would be two bytes.
        sessionsPage()->pinIsHexCheck->SetValue(false);
        Click(ID_LOGIN);
        ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    }

    wxString SlotText() { return std::to_string(slot); }

    // ---- Objects ----

    // The current session (the first entry of the choice).
    CK_SESSION_HANDLE CurrentSession()
    {
        // With no entry the invalid handle is returned, and module calls made with it fail visibly
        // in the helpers below.
        auto* data = SessionEntry(0);
        return data ? data->sessionHandle : CK_INVALID_HANDLE;
    }

    // Calls the module directly, so the object exists without the frame having made or listed it.
    // A failure is reported but does not stop the test; the handle returned is then
    // CK_INVALID_HANDLE.
    CK_OBJECT_HANDLE Create(std::vector<CK_ATTRIBUTE> attributes)
    {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_EQ(tm.List()->C_CreateObject(CurrentSession(), attributes.data(), attributes.size(), &handle), CKR_OK);
        return handle;
    }

    // Opens a read/write session and makes three public session objects in it
    // through the module: a certificate with CKA_ID 01 02, an AES key and a
    // data object labelled "data".
    void MakeObjects()
    {
        // The objects belong to this session, so they go when it ends and each code of a row
        // starts without them. Being public, they need no login. The session must be read/write
        // only for the rows' later commands; the window is asked for nothing but opening it.
        OpenSession(true);
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE, secretClass = CKO_SECRET_KEY, dataClass = CKO_DATA;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        CK_KEY_TYPE aes = CKK_AES;
        CK_BBOOL no = CK_FALSE;
        CK_BYTE id[] = {0x01, 0x02};
        CK_BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        CK_BYTE value[] = {0xDE, 0xAD, 0xBE, 0xEF};
        // The templates below give these labels' lengths without the closing zero (4, 3 and 4), as
        // PKCS#11 strings carry none. The attributes only point at the arrays, which must live
        // until the calls are done.
        char certificateLabel[] = "cert", keyLabel[] = "aes", dataLabel[] = "data";
        std::vector<CK_BYTE> der = importfiles::Bytes("user.der");
        X509Ptr parsed = ParseCertificate(der.data(), der.size(), CertificateFormat::Der);
        // PKCS#11 requires CKA_SUBJECT when an X.509 certificate object is created, so the encoded
        // subject is taken from the certificate itself rather than made up.
        std::vector<CK_BYTE> subject;
        ASSERT_EQ(EncodeSubject(parsed.get(), subject), PartEncoding::Encoded);
        certificate = Create({{CKA_CLASS, &certificateClass, sizeof certificateClass},
                              {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                              {CKA_TOKEN, &no, 1},
                              {CKA_PRIVATE, &no, 1},
                              {CKA_LABEL, certificateLabel, 4},
                              {CKA_ID, id, sizeof id},
                              {CKA_SUBJECT, subject.data(), subject.size()},
                              {CKA_VALUE, der.data(), der.size()}});
        secretKey = Create({{CKA_CLASS, &secretClass, sizeof secretClass},
                            {CKA_KEY_TYPE, &aes, sizeof aes},
                            {CKA_TOKEN, &no, 1},
                            {CKA_PRIVATE, &no, 1},
                            {CKA_LABEL, keyLabel, 3},
                            {CKA_VALUE, key, sizeof key}});
        dataObject = Create({{CKA_CLASS, &dataClass, sizeof dataClass},
                             {CKA_TOKEN, &no, 1},
                             {CKA_PRIVATE, &no, 1},
                             {CKA_LABEL, dataLabel, 4},
                             {CKA_VALUE, value, sizeof value}});
        // Create reports each failed object on its own. This check makes a failure of the last one
        // fatal, so that the test body stops before the command.
        ASSERT_NE(dataObject, CK_INVALID_HANDLE);
        prompts().Clear();
    }

    // MakeObjects, then Find All and a node selected (the default: none).
    void ListObjects(const std::function<wxTreeItemId(FaultSweep&)>& select = nullptr)
    {
        // Leaves the frame with one certificate, one secret key and one data object listed. The
        // six children of the root are the five class folders and the hardware features folder.
        MakeObjects();
        Click(ID_FIND_ALL_OBJECTS);
        ASSERT_EQ(Children(objectRoot()).size(), 6u) << prompts().Last();
        ASSERT_TRUE(DataObjectNode().IsOk());
        if (select)
        {
            // The node is asked for through a function because it does not exist until the search
            // above has filled the tree. Selecting it fills the "Value :" field when it is an
            // attribute line.
            const wxTreeItemId node = select(*this);
            ASSERT_TRUE(node.IsOk());
            objectTree()->SelectItem(node);
        }
        prompts().Clear();
    }

    // Direct children only, in the order shown. Returned as a vector so that rows can also count
    // from the end, as the key-link row does with the last two lines.
    std::vector<wxTreeItemId> Children(const wxTreeItemId& parent)
    {
        std::vector<wxTreeItemId> children;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = objectTree()->GetFirstChild(parent, cookie); child.IsOk();
             child = objectTree()->GetNextChild(parent, cookie))
            children.push_back(child);
        return children;
    }

    // The class folder at `index` (0 certificates ... 4 data objects, 5 hardware features).
    wxTreeItemId Folder(size_t index)
    {
        // An index beyond the list gives an invalid item, which Label shows as "(none)", so a tree
        // with fewer folders than expected fails with a readable text.
        const std::vector<wxTreeItemId> folders = Children(objectRoot());
        return index < folders.size() ? folders[index] : wxTreeItemId();
    }

    wxString Label(const wxTreeItemId& item) { return item.IsOk() ? objectTree()->GetItemText(item) : "(none)"; }

    std::vector<wxString> Labels(const wxTreeItemId& parent)
    {
        std::vector<wxString> labels;
        for (const wxTreeItemId& child : Children(parent))
            labels.push_back(Label(child));
        return labels;
    }

    // The first object listed in a folder.
    wxTreeItemId FirstObject(size_t folder)
    {
        const std::vector<wxTreeItemId> objects = Children(Folder(folder));
        return objects.empty() ? wxTreeItemId() : objects[0];
    }
    // Looked up anew at each call, because a search fills the folders again and an item kept from
    // before would no longer fit.
    wxTreeItemId DataObjectNode() { return FirstObject(4); }
    wxTreeItemId LabelLine() { return FindChild(objectTree(), DataObjectNode(), "LABEL = "); }

    // Edits a node's label as the user does: begin, type, end.
    void EditNode(const wxTreeItemId& item, const wxString& text)
    {
        // Gives null when the tree refuses to edit this node, so the ASSERT comes before the box
        // is used.
        wxTextCtrl* box = objectTree()->EditLabel(item);
        ASSERT_NE(box, nullptr);
        box->SetValue(text);
        // False means that the typed text is not discarded, so the tree announces it as the user's
        // change. The pending events are then handled here, and the views are settled before they
        // are compared.
        objectTree()->EndEditLabel(item, false);
        ProcessPendingEvents();
    }

    // An attribute's value as the module has it (through the test module,
    // whose injected failure is on another function).
    std::string ModuleText(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        // The module writes the real length back, so the text ends where the attribute does. A
        // value longer than the 256 bytes makes the call fail and gives "(unreadable)", as does
        // any other error. It cannot serve a row that makes C_GetAttributeValue fail.
        char buffer[256];
        CK_ATTRIBUTE attribute = {type, buffer, sizeof buffer};
        if (tm.List()->C_GetAttributeValue(CurrentSession(), object, &attribute, 1) != CKR_OK)
            return "(unreadable)";
        return std::string(buffer, attribute.ulValueLen);
    }

    // Objects of a class the module finds in the current session.
    int ModuleCount(CK_OBJECT_CLASS objectClass)
    {
        // Counts with a search of its own, independent of what the window lists. A failure gives
        // -1, which cannot be taken for "no objects". One call fetches at most 64 handles, far
        // more than the rows create.
        CK_ATTRIBUTE search = {CKA_CLASS, &objectClass, sizeof objectClass};
        CK_FUNCTION_LIST_PTR functions = tm.List();
        if (functions->C_FindObjectsInit(CurrentSession(), &search, 1) != CKR_OK)
            return -1;
        CK_OBJECT_HANDLE found[64];
        CK_ULONG count = 0;
        const CK_RV rv = functions->C_FindObjects(CurrentSession(), found, 64, &count);
        // Ended even if C_FindObjects failed: a session allows one search at a time, and one left
        // active would make the next C_FindObjectsInit answer CKR_OPERATION_ACTIVE.
        functions->C_FindObjectsFinal(CurrentSession());
        return rv == CKR_OK ? static_cast<int>(count) : -1;
    }

    // Counts of private keys, public keys and certificates.
    std::vector<int> KeyCounts()
    {
        // The rows use these positions when they add to a count: 0 private keys, 1 public keys, 2
        // certificates. Private objects are found only while the user is logged in, which
        // PreparePkcs12 sees to.
        return {ModuleCount(CKO_PRIVATE_KEY), ModuleCount(CKO_PUBLIC_KEY), ModuleCount(CKO_CERTIFICATE)};
    }

    long Calls(const char* function) { return tm.callCount(function); }

    // The handle a result field shows; 0 when it shows none.
    static CK_OBJECT_HANDLE Shown(const wxTextCtrl* field)
    {
        // "0x0000002A" loses its first two characters and is read in base 16, giving 42. Text
        // without the prefix, or with something other than digits after it, leaves 0, which
        // PKCS#11 never uses for a real object.
        CK_OBJECT_HANDLE handle = 0;
        unsigned long long value = 0;
        if (field->GetValue().StartsWith("0x") && field->GetValue().Mid(2).ToULongLong(&value, 16))
            handle = value;
        return handle;
    }

    // Prepares the PKCS#12 page for the user's RSA file, with the public key.
    void PreparePkcs12()
    {
        // The user is logged in because the token accepts private objects only then. With the
        // public key asked for, the import creates three objects in order: private key, public
        // key, certificate. The rows' skips of 0, 1 and 2 pick out one of them.
        OpenSession(true);
        Login(0, "1111");
        pkcs12Page()->fileText->SetValue(wxString::FromUTF8(importfiles::Path("user.p12")));
        pkcs12Page()->passwordText->SetValue("secret");
        pkcs12Page()->labelText->SetValue("imported");
        Check(ID_PKCS12_CREATE_PUBLIC_KEY, true);
        prompts().Clear();
    }

    // Chooses the entry by the mechanism number attached to it, so neither the order nor the
    // wording of the list matters. If it is not offered, the test is marked as failed but goes on.
    void SelectSecretKeyMechanism(CK_MECHANISM_TYPE mechanism)
    {
        wxComboBox* choice = secretKeyPage()->mechanismChoice;
        for (unsigned int i = 0; i < choice->GetCount(); ++i)
        {
            auto* data = dynamic_cast<CUlongClientData*>(choice->GetClientObject(i));
            if (data && data->value == mechanism)
            {
                Select(ID_SECRET_KEY_MECHANISM, static_cast<int>(i));
                return;
            }
        }
        ADD_FAILURE() << "mechanism not offered";
    }

    // Set by MakeObjects and replaced by it for the next code. They mean something only in rows
    // that call it, and only in the session it opened.
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE secretKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE dataObject = CK_INVALID_HANDLE;
    // Counts taken by a row just before its command.
    long findInits = 0, findFinals = 0, destroys = 0;
    std::vector<int> counts;

    // Members are built in this order and destroyed in reverse, so the environment is there before
    // the test module and outlives it.
    SoftHsmEnv env;
    TestModule tm;
    CK_SLOT_ID slot = 0;
    // Taken by the test body after `prepare` and before the failure is set; ErrorBox and the rows
    // compare with it.
    Views before;
};

namespace
{
const Code kDeviceError = {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"};
// The # uses the word as written and not its expansion, so CODE(CKR_HOST_MEMORY) gives the number
// and the text "CKR_HOST_MEMORY".
#define CODE(name) Code{name, #name}

// The file name as the status bar shows it. It has to agree with the module that TestModulePath()
// names.
const wxString kModule = "libkeystead_testmodule.so";

// An error box naming the code, the views as they were before the command.
std::function<void(FaultSweep&, const Code&)> ErrorBox(const wxString& before, const wxString& after)
{
    // Captured by copy, since the function is kept in the table long after the arguments are gone.
    // With "Error " and " while finalizing Pkcs#11 module." and CKR_DEVICE_ERROR the text expected
    // is "Error: Error CKR_DEVICE_ERROR while finalizing Pkcs#11 module."; the first "Error" is
    // the box's caption.
    return [=](FaultSweep& t, const Code& code) {
        EXPECT_EQ(t.OnlyMessage(), "Error: " + before + code.name + after);
        EXPECT_EQ(t.Snapshot(), t.before);
    };
}

// The command, with the search calls counted just before it.
std::function<void(FaultSweep&)> Counted(std::function<void(FaultSweep&)> act)
{
    // Counting here and not in `prepare` leaves the searches made while preparing out of the
    // difference. The failure is already set at this point, which does not matter as reading a
    // count calls nothing in the module.
    return [=](FaultSweep& t) {
        t.findInits = t.Calls("C_FindObjectsInit");
        t.findFinals = t.Calls("C_FindObjectsFinal");
        act(t);
    };
}

// The command, with the key and certificate objects and the destructions
// counted just before it.
std::function<void(FaultSweep&)> CountedKeys(std::function<void(FaultSweep&)> act)
{
    // KeyCounts runs its own searches after the failure has been set, so this wrapper suits only
    // rows whose failing function is not one of the search functions. The rows using it fail
    // C_CreateObject or C_DestroyObject.
    return [=](FaultSweep& t) {
        t.counts = t.KeyCounts();
        t.destroys = t.Calls("C_DestroyObject");
        act(t);
    };
}

// Everything but the object page as it was before the command.
void ExpectOtherViewsKept(FaultSweep& t)
{
    // The two fields a search may change are copied from the old snapshot, which leaves slots,
    // sessions, choice and status to be compared.
    Views now = t.Snapshot();
    now.objects = t.before.objects;
    now.value = t.before.value;
    EXPECT_EQ(now, t.before);
}

// Which of the PKCS#12 page's three handle fields show a handle; the others are empty.
void ExpectPkcs12Handles(FaultSweep& t, bool privateKey, bool publicKey, bool certificate)
{
    // The arguments follow the order of creation. A field expected to be empty must hold no text
    // at all, so an old handle or an error text left in it fails as well.
    const Pkcs12Page* page = t.pkcs12Page();
    const std::pair<const wxTextCtrl*, bool> fields[] = {
        {page->privateHandleResult, privateKey}, {page->publicHandleText, publicKey}, {page->certHandleResult, certificate}};
    for (const auto& field : fields)
    {
        if (field.second)
            EXPECT_NE(FaultSweep::Shown(field.first), 0u) << field.first->GetValue();
        else
            EXPECT_EQ(field.first->GetValue(), "");
    }
}

// Makes a row's `act` for a command that needs nothing but its id: through its button, or through
// the menu when `menu` is true. Some commands have one id for each way.
std::function<void(FaultSweep&)> Do(int id, bool menu = false)
{
    return [=](FaultSweep& t) {
        if (menu)
            t.Menu(id);
        else
            t.Click(id);
    };
}

// The slot tree after a refresh: no message, the failure shown in the slot's
// subtree (indented from the slot node) where the failing part would be.
void ExpectSlotTreeHas(FaultSweep& t, const wxString& line)
{
    // Looks for `line` anywhere in the subtree. Leading blanks in it set the least depth at which
    // it may stand, and a line break at its end fixes where the text stops.
    t.ExpectNoMessage();
    EXPECT_TRUE(t.SlotNodeText().Contains(line)) << t.SlotNodeText();
    EXPECT_TRUE(t.moduleInitialized());
}

// Built before main runs, so nothing outside the lambdas may need the frame, the token or the slot
// number. This is why rows that mention the slot call ErrorBox inside their own `expect`, where
// SlotText() is known, while others pass ErrorBox directly.
const std::vector<FaultRow> kRows = {
    // ---- Module commands ----
    {"C_GetFunctionList", 0, "Load", Start::Empty, false,
     {kDeviceError, CODE(CKR_HOST_MEMORY), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_FUNCTION_FAILED)},
     nullptr,
     [](FaultSweep& t) {
         // Stands for the user picking the test module in the file dialog. It must be queued
         // before the menu command, which opens the dialog before it returns.
         t.prompts().fileAnswers.push_back({true, TestModulePath()});
         t.Menu(ID_LOAD);
     },
     [](FaultSweep& t, const Code& code) {
         EXPECT_EQ(t.OnlyMessage(), wxString("Error: C_GetFunctionList failed with error ") + code.name);
         EXPECT_FALSE(t.IsModuleLoaded());
         EXPECT_EQ(t.Snapshot(), t.before);
     }},
    {"C_Initialize", 0, "Initialize", Start::Loaded, false,
     {kDeviceError, CODE(CKR_CANT_LOCK), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_NEED_TO_CREATE_THREADS)},
     nullptr, Do(ID_INITIALIZE, true),
     [](FaultSweep& t, const Code& code) {
         // Message texts are compared character by character, the program's own spelling included,
         // so the text here and in the program have to change together.
         ErrorBox("Error ", " while initilizing Pkcs#11 module.")(t, code);
         EXPECT_FALSE(t.moduleInitialized());
         // The log was cleared before the command, so a C_GetSlotList record could only mean that
         // initialization went on after its failure.
         EXPECT_FALSE(t.HasRecord("C_GetSlotList")) << "nothing else is asked of the module";
     }},
    {"C_Initialize", 0, "InitializeWithArguments", Start::Loaded, false,
     {kDeviceError, CODE(CKR_CANT_LOCK), CODE(CKR_ARGUMENTS_BAD)},
     [](FaultSweep& t) {
         // The arguments dialog is accepted as it opens, so the module is initialized with the
         // values it offers.
         t.prompts().dialogScripts.push_back([](wxDialog&) { return wxID_OK; });
     },
     Do(ID_INITIALIZE_WITH_ARGUMENTS, true),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while initilizing Pkcs#11 module.")(t, code);
         EXPECT_FALSE(t.moduleInitialized());
     }},
    {"C_GetInfo", 0, "Initialize", Start::Loaded, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_HOST_MEMORY)},
     nullptr, Do(ID_INITIALIZE, true),
     [](FaultSweep& t, const Code& code) {
         // A missing description is no reason to stop: the module counts as initialized and the
         // failure shows only in the status bar. The expected text ends with a blank.
         t.ExpectNoMessage();
         EXPECT_TRUE(t.moduleInitialized());
         EXPECT_EQ(t.Status(0), "Module " + kModule + " loaded (Error " + code.name + " while getting description) ");
         EXPECT_TRUE(t.SlotNode().IsOk()) << "the slot tree is filled all the same";
     }},
    {"C_GetInfo", 0, "ModuleInformation", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     nullptr, Do(ID_MODULE_INFORMATION, true), ErrorBox("Error ", " while Getting module information.")},
    {"C_Finalize", 0, "Finalize", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     nullptr, Do(ID_FINALIZE, true),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while finalizing Pkcs#11 module.")(t, code);
         EXPECT_TRUE(t.moduleInitialized()) << "the module is still initialized";
     }},
    {"C_Finalize", 0, "Unload", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     nullptr, Do(ID_UNLOAD, true),
     [](FaultSweep& t, const Code& code) {
         // Unloading goes on whatever finalization answers; the log tells.
         t.ExpectNoMessage();
         // With no box shown, the log is the only place that names the failure, so it is checked
         // here for the full record.
         EXPECT_TRUE(t.HasRecord(wxString("C_Finalize returned ") + code.name)) << t.log->Transcript();
         EXPECT_FALSE(t.IsModuleLoaded());
         EXPECT_FALSE(t.moduleInitialized());
         EXPECT_EQ(t.Status(0), "No Pkcs#11 module loaded");
         EXPECT_EQ(t.Snapshot().slots, "No Slots\n");
     }},
    {"C_Finalize", 0, "UnloadWithMonitor", Start::Initialized, true,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD)},
     [](FaultSweep& t) { ASSERT_TRUE(WaitUntil([&] { return t.tm.waiting() == 1; }, 10000)); },
     Do(ID_UNLOAD, true),
     [](FaultSweep& t, const Code& code) {
         // `prepare` made sure the monitor was inside C_WaitForSlotEvent. Finalization is what
         // would normally end that wait, so reaching this point shows that unloading did not hang
         // on it.
         t.ExpectNoMessage();
         EXPECT_TRUE(t.HasRecord(wxString("C_Finalize returned ") + code.name)) << t.log->Transcript();
         EXPECT_FALSE(t.IsModuleLoaded());
         EXPECT_EQ(t.Status(0), "No Pkcs#11 module loaded");
     }},

    {"C_Finalize", 0, "CloseWindowWithMonitor", Start::Initialized, true,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_GENERAL_ERROR)},
     [](FaultSweep& t) { ASSERT_TRUE(WaitUntil([&] { return t.tm.waiting() == 1; }, 10000)); },
     [](FaultSweep& t) {
         // Closing the window is the command under test. The new frame is needed at once because
         // the checks and the test body read the views and the log through it.
         t.DestroyFrame();
         t.CreateFrame();
     },
     [](FaultSweep& t, const Code&) {
         // The window closed although finalization failed and the monitor's
         // wait never returned; a new window loads the module again.
         EXPECT_FALSE(t.IsModuleLoaded());
         // The monitor's wait is still pending in the test module and is let go first. Then the
         // failure is removed so that C_Finalize really finalizes, and only after that can a new
         // window load and initialize the module. The monitor is switched off before that, so no
         // new wait begins.
         t.tm.releaseWaits();
         t.tm.fail("C_Finalize", CKR_OK);
         t.tm.List()->C_Finalize(nullptr);
         t.Menu(ID_DISABLE_WAIT_THREAD);
         t.LoadAndInitialize(TestModulePath());
     },
     false},

    // ---- Slot tree ----
    {"C_GetSlotList", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_ARGUMENTS_BAD), CODE(CKR_HOST_MEMORY)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         // The first of the two calls asks only for the number of slots. When it fails, the user
         // gets a box and the tree is left without a root.
         EXPECT_EQ(t.OnlyMessage(), wxString("Error: Error ") + code.name + " while getting slots");
         EXPECT_EQ(t.Snapshot().slots, "") << "no slot tree without a slot list";
     }},
    {"C_GetSlotList", 1, "RefreshSlotsSecondCall", Start::Initialized, false,
     {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_CRYPTOKI_NOT_INITIALIZED)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         const wxString text = wxString("Error ") + code.name + " while getting slots";
         // Here the number was given and the call that fetches the list failed. The outcome
         // differs from the row above: no box, but the same text as the tree's root and in the
         // status bar.
         EXPECT_EQ(t.Snapshot().slots, text + "\n");
         EXPECT_EQ(t.Status(1), text);
     }},
    {"C_GetSlotInfo", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SLOT_ID_INVALID), CODE(CKR_HOST_MEMORY), CODE(CKR_FUNCTION_FAILED)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         // This code says the slot does not exist, so it is left out of the tree. With the other
         // codes the slot keeps a node that shows the error.
         if (code.rv == CKR_SLOT_ID_INVALID)
         {
             EXPECT_FALSE(t.SlotNode().IsOk()) << "a slot that is not there has no node";
             return;
         }
         // The whole subtree is compared, so the single line also shows that nothing about a token
         // was added below it.
         EXPECT_EQ(t.SlotNodeText(), "ID = " + t.SlotText() + ". Error " + code.name +
                                         " while getting slot information\n");
     }},
    {"C_GetSlotInfo", 0, "SlotEvent", Start::Initialized, true,
     {kDeviceError, CODE(CKR_SLOT_ID_INVALID), CODE(CKR_HOST_MEMORY)},
     [](FaultSweep& t) { ASSERT_TRUE(WaitUntil([&] { return t.tm.waiting() == 1; }, 10000)); },
     [](FaultSweep& t) {
         // The event makes the monitor's wait return. Waiting for its record lets the window take
         // in the event before the tree is read.
         t.tm.pushEvent(t.slot);
         EXPECT_TRUE(t.WaitForRecord("C_WaitForSlotEvent: Event detected on slot " + t.SlotText()));
     },
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         if (code.rv == CKR_SLOT_ID_INVALID)
         {
             EXPECT_FALSE(t.SlotNode().IsOk()) << "a slot that went away loses its node";
             return;
         }
         EXPECT_EQ(t.SlotNodeText(), "ID = " + t.SlotText() + ". Error " + code.name +
                                         " while getting slot information\n");
     }},
    {"C_GetTokenInfo", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TOKEN_NOT_RECOGNIZED), CODE(CKR_TOKEN_NOT_PRESENT), CODE(CKR_SLOT_ID_INVALID)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         // Two blanks: the token line stands directly under the slot.
         ExpectSlotTreeHas(t, wxString("  Token : Error ") + code.name + " while getting token information\n");
         EXPECT_FALSE(t.SlotNodeText().Contains("mechanisms supported"));
     }},
    {"C_GetMechanismList", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TOKEN_NOT_PRESENT), CODE(CKR_SLOT_ID_INVALID)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         ExpectSlotTreeHas(t, wxString("    Error ") + code.name + " while retreiving mechanisms supported by the token\n");
         // The line break matters: the error line itself contains "mechanisms supported by the
         // token", so only the heading that ends after "supported" is ruled out.
         EXPECT_FALSE(t.SlotNodeText().Contains("mechanisms supported\n"));
     }},
    {"C_GetMechanismList", 1, "RefreshSlotsSecondCall", Start::Initialized, false,
     {kDeviceError, CODE(CKR_BUFFER_TOO_SMALL), CODE(CKR_TOKEN_NOT_PRESENT)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         ExpectSlotTreeHas(t, wxString("    Error ") + code.name + " while retreiving mechanisms supported by the token\n");
     }},
    {"C_GetMechanismInfo", 0, "RefreshSlots", Start::Initialized, false,
     {kDeviceError, CODE(CKR_MECHANISM_INVALID), CODE(CKR_TOKEN_NOT_PRESENT)},
     nullptr, Do(ID_REFRESH_SLOTS),
     [](FaultSweep& t, const Code& code) {
         const wxString line = wxString("Error ") + code.name + " while reading mechanism information\n";
         ExpectSlotTreeHas(t, line);
         // Every mechanism shows it, none shows key sizes.
         const wxString node = t.SlotNodeText();
         EXPECT_FALSE(node.Contains("Min Key Size"));
         // More than thirty lines can only come from the list of mechanisms, so they are still
         // listed although none could be described.
         EXPECT_GT(node.Freq('\n'), 30u);
     }},

    // ---- Token initialization ----
    {"C_InitToken", 0, "InitializeToken", Start::Initialized, false,
     {kDeviceError, CODE(CKR_PIN_INCORRECT), CODE(CKR_SESSION_EXISTS), CODE(CKR_TOKEN_WRITE_PROTECTED)},
     [](FaultSweep& t) {
         // All input is valid, so the injected code is the only thing that can stop the command.
         // The new label differs from the token's own; if it reached the tree, the comparison of
         // views would fail.
         t.tokensPage()->slotIdText->SetValue(t.SlotText());
         t.tokensPage()->soPinText->SetValue("12345678");
         t.tokensPage()->soPinIsHexCheck->SetValue(false);
         t.tokensPage()->tokenLabelText->SetValue("Renamed");
     },
     Do(ID_INITIALIZE_TOKEN),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " occured while initializing the token on slot " + t.SlotText())(t, code);
     }},

    // ---- Sessions ----
    {"C_OpenSession", 0, "OpenReadOnlySession", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TOKEN_NOT_PRESENT), CODE(CKR_SESSION_COUNT), CODE(CKR_SESSION_PARALLEL_NOT_SUPPORTED)},
     [](FaultSweep& t) { t.SelectSlot(); },
     Do(ID_OPEN_RO_SESSION),
     [](FaultSweep& t, const Code& code) {
         // The views being unchanged also means that no entry was added to the sessions.
         ErrorBox("Error ", " while opening session on slot with ID = " + t.SlotText())(t, code);
     }},
    {"C_OpenSession", 0, "OpenReadWriteSessionMenu", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_READ_WRITE_SO_EXISTS), CODE(CKR_TOKEN_WRITE_PROTECTED)},
     [](FaultSweep& t) { t.SelectSlot(); },
     Do(ID_MENU_OPEN_RW_SESSION, true),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while opening session on slot with ID = " + t.SlotText())(t, code);
     }},
    {"C_GetSessionInfo", 0, "OpenSession", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_SESSION_CLOSED)},
     [](FaultSweep& t) { t.SelectSlot(); },
     Do(ID_OPEN_RW_SESSION),
     [](FaultSweep& t, const Code& code) {
         // The session is open and listed; its information line tells why it has no details.
         t.ExpectNoMessage();
         EXPECT_EQ(t.currentSessionChoice()->GetCount(), 1u);
         const wxString sessions = t.Snapshot().sessions;
         // The line break in front and the four blanks fix the line's depth exactly: two levels
         // below the root.
         EXPECT_TRUE(sessions.Contains(wxString("\n    Error ") + code.name + " while getting session's information\n"))
             << sessions;
         EXPECT_FALSE(sessions.Contains("SlotID = "));
     }},
    {"C_GetSessionInfo", 0, "RefreshSessions", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_SESSION_CLOSED)},
     [](FaultSweep& t) { t.OpenSession(false); },
     Do(ID_REFRESH_SESSIONS),
     [](FaultSweep& t, const Code& code) {
         t.ExpectNoMessage();
         const Views now = t.Snapshot();
         EXPECT_EQ(now.choice, t.before.choice);
         EXPECT_TRUE(now.sessions.Contains(wxString("Error ") + code.name + " while getting session's information"))
             << now.sessions;
         EXPECT_FALSE(now.sessions.Contains("SlotID = "));
     }},
    {"C_CloseSession", 0, "CloseSessionKept", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_CLOSED), CODE(CKR_FUNCTION_FAILED)},
     [](FaultSweep& t) {
         // The session is opened first because OpenSession clears the prompts; the answer is
         // queued after it, for the question the command will ask.
         t.OpenSession(false);
         t.prompts().yesNoAnswers.push_back(false);
     },
     Do(ID_CLOSE_SESSION),
     [](FaultSweep& t, const Code& code) {
         // ASSERT, because the next line reads the first question and there may be none.
         ASSERT_EQ(t.prompts().questions.size(), 1u);
         EXPECT_EQ(t.prompts().questions[0].text,
                   wxString("Error ") + code.name +
                       " occured while closing the current session.\nDo you want to remove this session from the lists?");
         EXPECT_TRUE(t.prompts().messages.empty());
         EXPECT_EQ(t.Snapshot(), t.before) << "answered No: the session stays";
     }},
    {"C_CloseSession", 0, "CloseSessionRemoved", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_SESSION_CLOSED)},
     [](FaultSweep& t) {
         t.OpenSession(false);
         t.prompts().yesNoAnswers.push_back(true);
     },
     Do(ID_MENU_CLOSE_SESSION, true),
     [](FaultSweep& t, const Code& code) {
         // An invalid handle means that the session is gone already, so the program warns and
         // removes it without asking; the queued answer is not used. With the other codes it asks,
         // and the queued Yes removes the session. Both ways end in the same empty lists.
         if (code.rv == CKR_SESSION_HANDLE_INVALID)
         {
             EXPECT_EQ(t.OnlyMessage(), "Warning: The current session's handle is invalid. This means the session no "
                                        "more exists.\nIt will be removed");
             EXPECT_TRUE(t.HasRecord(wxString("C_CloseSession returned ") + code.name));
         }
         else
         {
             ASSERT_EQ(t.prompts().questions.size(), 1u);
             EXPECT_TRUE(t.prompts().questions[0].text.StartsWith(wxString("Error ") + code.name + " occured"));
         }
         EXPECT_EQ(t.Snapshot().choice, "");
         EXPECT_EQ(t.sessionTree()->GetChildrenCount(t.sessionRoot(), false), 0u);
         EXPECT_EQ(t.Status(2), "No Sessions");
     }},
    {"C_CloseAllSessions", 0, "CloseAllSessions", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SLOT_ID_INVALID), CODE(CKR_TOKEN_NOT_PRESENT)},
     [](FaultSweep& t) {
         // The command works on the slot selected in the tree, so the slot is selected again after
         // the session has been opened.
         t.OpenSession(false);
         t.SelectSlot();
     },
     Do(ID_CLOSE_ALL_SESSIONS),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while closing all session on slot nbre " + t.SlotText())(t, code);
     }},

    // ---- Login and PINs ----
    {"C_Login", 0, "Login", Start::Initialized, false,
     {kDeviceError, CODE(CKR_PIN_INCORRECT), CODE(CKR_PIN_LOCKED), CODE(CKR_USER_ALREADY_LOGGED_IN)},
     [](FaultSweep& t) {
         // Filled in by hand: the Login helper would click and insist on success.
         t.OpenSession(false);
         t.sessionsPage()->pinText->SetValue("1111");
     },
     Do(ID_LOGIN),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while loggin in on the current session")(t, code);
     }},
    {"C_Logout", 0, "Logout", Start::Initialized, false,
     {kDeviceError, CODE(CKR_USER_NOT_LOGGED_IN), CODE(CKR_SESSION_HANDLE_INVALID)},
     [](FaultSweep& t) {
         t.OpenSession(false);
         t.Login(0, "1111");
     },
     Do(ID_LOGOUT),
     [](FaultSweep& t, const Code& code) {
         // The snapshot was taken after the login, so equal views mean that the session is still
         // shown as logged in.
         ErrorBox("Error ", " while loggin out from the current session")(t, code);
     }},
    {"C_SetPIN", 0, "ChangePin", Start::Initialized, false,
     {kDeviceError, CODE(CKR_PIN_INCORRECT), CODE(CKR_PIN_LEN_RANGE), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) {
         t.OpenSession(true);
         t.Login(0, "1111");
         t.sessionsPage()->oldPinText->SetValue("1111");
         t.sessionsPage()->newPinText->SetValue("2222");
     },
     Do(ID_CHANGE_PIN),
     [](FaultSweep& t, const Code& code) { ErrorBox("Error ", " while changing PIN")(t, code); }},
    {"C_InitPIN", 0, "InitPin", Start::Initialized, false,
     {kDeviceError, CODE(CKR_USER_NOT_LOGGED_IN), CODE(CKR_PIN_INVALID), CODE(CKR_PIN_LEN_RANGE)},
     [](FaultSweep& t) {
         t.OpenSession(true);
         // PKCS#11 lets only the security officer set the user's PIN, in a read/write session,
         // hence user type 1 and the other PIN.
         t.Login(1, "12345678");
         t.sessionsPage()->initPinText->SetValue("5555");
     },
     Do(ID_INIT_PIN),
     [](FaultSweep& t, const Code& code) { ErrorBox("Error ", " while initializing user PIN")(t, code); }},

    // ---- Slot-event monitor ----
    {"C_WaitForSlotEvent", 0, "SlotMonitor", Start::Loaded, true,
     {kDeviceError, CODE(CKR_FUNCTION_NOT_SUPPORTED), CODE(CKR_CRYPTOKI_NOT_INITIALIZED), CODE(CKR_NO_EVENT)},
     nullptr,
     [](FaultSweep& t) {
         // The row starts from Loaded because the monitor's first wait begins with initialization,
         // and the failure has to be in place before that.
         t.Menu(ID_INITIALIZE);
         EXPECT_TRUE(t.WaitForRecord("C_WaitForSlotEvent returned error "));
     },
     [](FaultSweep& t, const Code& code) {
         // The monitor stops and says why; the tree and the module are untouched,
         // and finalization afterwards does not wait for it.
         t.ExpectNoMessage();
         EXPECT_TRUE(t.HasRecord(wxString("C_WaitForSlotEvent returned error ") + code.name +
                                 "\n\tstopping slots listening thread"))
             << t.log->Transcript();
         EXPECT_TRUE(t.moduleInitialized());
         EXPECT_TRUE(t.SlotNode().IsOk());
         // The failure is removed first, then the module is finalized. The monitor has stopped, so
         // finalization must end without a box and without waiting for it.
         t.tm.fail("C_WaitForSlotEvent", CKR_OK);
         t.Menu(ID_FINALIZE);
         t.ExpectNoMessage();
         EXPECT_FALSE(t.moduleInitialized());
     }},

    // ---- Object browser ----
    {"C_FindObjectsInit", 0, "FindAllObjects", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OPERATION_ACTIVE), CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_ATTRIBUTE_VALUE_INVALID)},
     [](FaultSweep& t) { t.MakeObjects(); },
     Counted(Do(ID_FIND_ALL_OBJECTS)),
     [](FaultSweep& t, const Code& code) {
         // Every folder shows the failure where its objects would be; no
         // search began, so none is ended.
         t.ExpectNoMessage();
         const wxString error = wxString("#Error on FindObjectInit (") + code.name + ")#";
         // The folder counts are zero although the objects exist: error lines are not counted as
         // objects.
         EXPECT_EQ(t.Label(t.Folder(0)), "0 Certificates (0 in token, 0 in session)");
         EXPECT_EQ(t.Label(t.Folder(4)), "0 Data Objects (0 in token, 0 in session)");
         for (size_t folder = 0; folder < 5; ++folder)
             EXPECT_EQ(t.Labels(t.Folder(folder)), std::vector<wxString>{error}) << folder;
         EXPECT_EQ(t.Label(t.Folder(5)), "0 Hardware Feature Objects");
         // This folder is filled by three searches, one for each kind of hardware feature, so it
         // shows three error lines.
         EXPECT_EQ(t.Labels(t.Folder(5)), std::vector<wxString>(3, error));
         EXPECT_EQ(t.Calls("C_FindObjectsFinal"), t.findFinals);
         ExpectOtherViewsKept(t);
     }},
    {"C_FindObjectsInit", 1, "FindAllLinkSearch", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OPERATION_ACTIVE), CODE(CKR_ATTRIBUTE_TYPE_INVALID)},
     [](FaultSweep& t) { t.MakeObjects(); },
     Counted(Do(ID_MENU_FIND_ALL, true)),
     [](FaultSweep& t, const Code& code) {
         // The certificate is listed; its two key searches fail as bold error
         // lines, and the later folders' searches fail too.
         t.ExpectNoMessage();
         // The first search, for certificates, is let through by the skip of 1. The searches for
         // the certificate's keys follow while it is being listed, and they are the first to fail.
         EXPECT_EQ(t.Label(t.Folder(0)), "1 Certificates (0 in token, 1 in session)");
         const std::vector<wxTreeItemId> lines = t.Children(t.FirstObject(0));
         // Guards the subtraction below, which on an unsigned size would wrap round for fewer than
         // two lines.
         ASSERT_GE(lines.size(), 2u);
         for (size_t i : {lines.size() - 2, lines.size() - 1})
         {
             EXPECT_EQ(t.Label(lines[i]), wxString("#Error (") + code.name +
                                              ") on FindObjectInit while looking for associated " +
                                              (i == lines.size() - 2 ? "public" : "private") + " key#");
             EXPECT_TRUE(t.objectTree()->IsBold(lines[i]));
         }
         for (size_t folder = 1; folder < 5; ++folder)
             EXPECT_EQ(t.Labels(t.Folder(folder)),
                       std::vector<wxString>{wxString("#Error on FindObjectInit (") + code.name + ")#"});
         // Only the certificate search began, and it was ended.
         EXPECT_EQ(t.Calls("C_FindObjectsFinal") - t.findFinals, 1);
     }},
    {"C_FindObjects", 0, "FindSessionObjects", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OPERATION_NOT_INITIALIZED), CODE(CKR_SESSION_HANDLE_INVALID)},
     [](FaultSweep& t) { t.MakeObjects(); },
     Counted(Do(ID_FIND_SESSION_OBJECTS)),
     [](FaultSweep& t, const Code& code) {
         // Each folder shows the failure; every search begun is ended, so
         // that the next one on the session is not refused.
         t.ExpectNoMessage();
         const wxString error = wxString("#Error on FindObject (") + code.name + ")#";
         for (size_t folder = 0; folder < 5; ++folder)
             EXPECT_EQ(t.Labels(t.Folder(folder)), std::vector<wxString>{error}) << folder;
         EXPECT_EQ(t.Labels(t.Folder(5)), std::vector<wxString>(3, error));
         // The search for objects of other classes fails alike and adds no folder.
         EXPECT_EQ(t.Calls("C_FindObjectsInit") - t.findInits, 9);
         // Nine searches: five class folders, three kinds of hardware feature and one for objects
         // of other classes. As many must be ended as were begun, although each of them failed on
         // the way.
         EXPECT_EQ(t.Calls("C_FindObjectsFinal") - t.findFinals, 9);
         ExpectOtherViewsKept(t);
     }},
    {"C_FindObjects", 1, "FindTokenObjectsMenu", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OPERATION_NOT_INITIALIZED), CODE(CKR_FUNCTION_FAILED)},
     [](FaultSweep& t) { t.MakeObjects(); },
     Counted(Do(ID_MENU_FIND_TOKEN_OBJECTS, true)),
     [](FaultSweep& t, const Code& code) {
         // The token holds no certificate: the first search ends empty, the
         // later ones fail, and each is ended.
         t.ExpectNoMessage();
         // An empty search is not an error, so the folder has neither objects nor an error line.
         EXPECT_TRUE(t.Children(t.Folder(0)).empty()) << t.Snapshot().objects;
         const wxString error = wxString("#Error on FindObject (") + code.name + ")#";
         for (size_t folder = 1; folder < 5; ++folder)
             EXPECT_EQ(t.Labels(t.Folder(folder)), std::vector<wxString>{error}) << folder;
         EXPECT_EQ(t.Calls("C_FindObjectsInit") - t.findInits, t.Calls("C_FindObjectsFinal") - t.findFinals);
     }},
    {"C_FindObjectsFinal", 0, "FindAllObjects", Start::Initialized, false,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_OPERATION_NOT_INITIALIZED)},
     [](FaultSweep& t) { t.MakeObjects(); },
     Counted(Do(ID_FIND_ALL_OBJECTS)),
     [](FaultSweep& t, const Code&) {
         // Not reported by a box (the log has it). The certificate is listed;
         // the module kept that search active and refuses the later ones,
         // which the folders show by the module's code.
         t.ExpectNoMessage();
         // The code given is not looked at here: the later folders show CKR_OPERATION_ACTIVE
         // whatever code C_FindObjectsFinal was made to return. The test body still checks the log
         // for the injected one.
         EXPECT_EQ(t.Label(t.Folder(0)), "1 Certificates (0 in token, 1 in session)");
         EXPECT_TRUE(t.FirstObject(0).IsOk());
         for (size_t folder = 1; folder < 5; ++folder)
             EXPECT_EQ(t.Labels(t.Folder(folder)),
                       std::vector<wxString>{"#Error on FindObjectInit (CKR_OPERATION_ACTIVE)#"})
                 << folder;
         ExpectOtherViewsKept(t);
     }},
    {"C_GetAttributeValue", 0, "FindAllObjects", Start::Initialized, false,
     {kDeviceError, CODE(CKR_ATTRIBUTE_SENSITIVE), CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_ATTRIBUTE_TYPE_INVALID)},
     [](FaultSweep& t) { t.MakeObjects(); },
     Do(ID_FIND_ALL_OBJECTS),
     [](FaultSweep& t, const Code& code) {
         // Every object is listed; each attribute line shows the code, and
         // selecting one shows no value.
         t.ExpectNoMessage();
         EXPECT_EQ(t.Label(t.Folder(0)), "1 Certificates (0 in token, 1 in session)");
         EXPECT_EQ(t.Label(t.Folder(3)), "1 Secret Keys (0 in token, 1 in session)");
         EXPECT_EQ(t.Label(t.Folder(4)), "1 Data Objects (0 in token, 1 in session)");
         // For CKR_DEVICE_ERROR the first line reads "TOKEN = #CKR_DEVICE_ERROR#". The check
         // covers the three folders that hold objects.
         const wxString suffix = wxString(" = #") + code.name + "#";
         for (size_t folder : {0, 3, 4})
         {
             const std::vector<wxString> lines = t.Labels(t.FirstObject(folder));
             ASSERT_FALSE(lines.empty()) << folder;
             EXPECT_EQ(lines[0], "TOKEN" + suffix);
             for (const wxString& line : lines)
                 EXPECT_TRUE(line.EndsWith(suffix)) << line;
         }
         // Takes the object's first attribute line; its error text must not be passed off as a
         // value.
         t.objectTree()->SelectItem(t.Children(t.DataObjectNode())[0]);
         EXPECT_EQ(t.Snapshot().value, "");
     }},
    {"C_GetSessionInfo", 0, "SlotEventWithObjectsListed", Start::Initialized, true,
     {kDeviceError, CODE(CKR_SESSION_HANDLE_INVALID), CODE(CKR_DEVICE_REMOVED), CODE(CKR_SESSION_CLOSED)},
     [](FaultSweep& t) {
         t.ListObjects([](FaultSweep& t) { return t.LabelLine(); });
         // Without a value shown beforehand, the check that it was cleared would pass for the
         // wrong reason.
         ASSERT_FALSE(t.Snapshot().value.empty());
         ASSERT_TRUE(WaitUntil([&] { return t.tm.waiting() == 1; }, 10000));
     },
     [](FaultSweep& t) {
         t.tm.pushEvent(t.slot);
         // The event makes the window ask after the session that listed the objects. The record
         // begins alike for every code, so the wait does not depend on which was set.
         EXPECT_TRUE(t.WaitForRecord("C_GetSessionInfo returned "));
     },
     [](FaultSweep& t, const Code&) {
         // The session that listed the objects does not answer: its tree goes,
         // with the selection and the value shown; the sessions stay listed.
         t.ExpectNoMessage();
         EXPECT_EQ(t.objectTree()->GetChildrenCount(t.objectRoot(), false), 0u);
         const wxTreeItemId selected = t.objectTree()->GetSelection();
         // Some tree controls move the selection to the root when the selected item is deleted, so
         // both outcomes are accepted.
         EXPECT_TRUE(!selected.IsOk() || selected == t.objectRoot()) << "no object stays selected";
         const Views now = t.Snapshot();
         EXPECT_EQ(now.value, "");
         EXPECT_EQ(now.choice, t.before.choice);
         EXPECT_TRUE(t.moduleInitialized());
         // The next search lists them again.
         t.tm.fail("C_GetSessionInfo", CKR_OK);
         // With the failure removed, the same session must still serve a search, which shows that
         // only the list was dropped.
         t.Click(ID_FIND_ALL_OBJECTS);
         EXPECT_EQ(t.Label(t.Folder(4)), "1 Data Objects (0 in token, 1 in session)");
     }},
    {"C_SetAttributeValue", 0, "EditObjectLabel", Start::Initialized, false,
     {kDeviceError, CODE(CKR_ATTRIBUTE_READ_ONLY), CODE(CKR_ATTRIBUTE_VALUE_INVALID), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) { t.ListObjects([](FaultSweep& t) { return t.LabelLine(); }); },
     [](FaultSweep& t) { t.EditNode(t.LabelLine(), "renamed"); },
     [](FaultSweep& t, const Code& code) {
         // The line, its value and the "Value :" field keep the old label, as the module does.
         ErrorBox("Error ", " occured while setting object attributes")(t, code);
         // Asks the module itself, through C_GetAttributeValue, which this row does not make fail.
         EXPECT_EQ(t.ModuleText(t.dataObject, CKA_LABEL), "data");
     }},
    {"C_DestroyObject", 0, "DeleteObjectKept", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_SESSION_READ_ONLY), CODE(CKR_TOKEN_WRITE_PROTECTED)},
     [](FaultSweep& t) {
         // The object's own node is selected, so the program asks nothing before it destroys, and
         // the only question is the one about the failure.
         t.ListObjects([](FaultSweep& t) { return t.DataObjectNode(); });
         t.prompts().yesNoAnswers.push_back(false);
     },
     Do(ID_DELETE_OBJECT),
     [](FaultSweep& t, const Code& code) {
         ASSERT_EQ(t.prompts().questions.size(), 1u);
         EXPECT_EQ(t.prompts().questions[0].text,
                   wxString("Error ") + code.name +
                       " occured while destroying the object.\nDo you want to remove the object from the list anyway");
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         // The snapshot holds the selected label as well, so a lost selection would show here.
         EXPECT_EQ(t.Snapshot(), t.before) << "answered No: the object stays listed and selected";
         EXPECT_EQ(t.ModuleCount(CKO_DATA), 1);
     }},
    {"C_DestroyObject", 0, "DeleteObjectRemovedFromList", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) {
         // An attribute line is selected: the object's deletion is asked first.
         t.ListObjects([](FaultSweep& t) { return t.LabelLine(); });
         // The first Yes confirms the deletion, the second removes the object from the list after
         // the failure.
         t.prompts().yesNoAnswers = {true, true};
     },
     Do(ID_MENU_DELETE, true),
     [](FaultSweep& t, const Code& code) {
         ASSERT_EQ(t.prompts().questions.size(), 2u);
         EXPECT_EQ(t.prompts().questions[1].text,
                   wxString("Error ") + code.name +
                       " occured while destroying the object.\nDo you want to remove the object from the list anyway");
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         // Gone from the list (counts true, nothing selected, no value shown),
         // still in the module.
         EXPECT_TRUE(t.Children(t.Folder(4)).empty());
         EXPECT_EQ(t.Label(t.Folder(4)), "0 Data Objects (0 in token, 0 in session)");
         EXPECT_EQ(t.Label(t.Folder(0)), "1 Certificates (0 in token, 1 in session)");
         EXPECT_FALSE(t.objectTree()->GetSelection().IsOk());
         EXPECT_EQ(t.Snapshot().value, "");
         EXPECT_EQ(t.ModuleCount(CKO_DATA), 1);
     }},
    {"C_DestroyObject", 0, "DeleteAllStopped", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) {
         t.ListObjects();
         // Yes to destroying all three, then No at the first failure.
         t.prompts().yesNoAnswers = {true, false};
     },
     Do(ID_DELETE_ALL_OBJECTS),
     [](FaultSweep& t, const Code& code) {
         ASSERT_EQ(t.prompts().questions.size(), 2u);
         EXPECT_EQ(t.prompts().questions[0].text, "Do you want to destroy the 3 objects listed?\nThis cannot be undone.");
         // The handle is written with eight hexadecimal digits, so 3 would appear as 0x00000003.
         // The certificate comes first because its folder does.
         EXPECT_EQ(t.prompts().questions[1].text,
                   wxString("Error ") + code.name + " occured while deleting object " +
                       wxString::Format("0x%.8lX", static_cast<unsigned long>(t.certificate)) +
                       " on the Certificates folder.\nDo you want to continue and remove the object from the list?");
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         // Stopped at the first object: everything stays listed and in the module.
         EXPECT_EQ(t.Snapshot(), t.before);
         EXPECT_EQ(t.ModuleCount(CKO_CERTIFICATE) + t.ModuleCount(CKO_SECRET_KEY) + t.ModuleCount(CKO_DATA), 3);
     }},
    {"C_DestroyObject", 0, "DeleteAllRemovedFromList", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_TOKEN_WRITE_PROTECTED)},
     [](FaultSweep& t) {
         t.ListObjects();
         // One answer for the confirmation and one for each of the three objects.
         t.prompts().yesNoAnswers = {true, true, true, true};
     },
     Do(ID_MENU_DELETE_ALL, true),
     [](FaultSweep& t, const Code& code) {
         // Each failure asked about, each answered Yes: the list is empty, the
         // labels count nothing, the module still has all three.
         ASSERT_EQ(t.prompts().questions.size(), 4u);
         // Question 0 is the confirmation; the failures start at 1.
         for (size_t i = 1; i < 4; ++i)
             EXPECT_TRUE(t.prompts().questions[i].text.StartsWith(wxString("Error ") + code.name)) << i;
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         for (size_t folder = 0; folder < 5; ++folder)
         {
             EXPECT_TRUE(t.Children(t.Folder(folder)).empty()) << folder;
             EXPECT_TRUE(t.Label(t.Folder(folder)).StartsWith("0 ")) << t.Label(t.Folder(folder));
         }
         EXPECT_EQ(t.ModuleCount(CKO_CERTIFICATE) + t.ModuleCount(CKO_SECRET_KEY) + t.ModuleCount(CKO_DATA), 3);
     }},

    // ---- Creation and import pages ----
    {"C_CreateObject", 0, "CreateCertificateFromFile", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TEMPLATE_INCOMPLETE), CODE(CKR_ATTRIBUTE_VALUE_INVALID), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) {
         // The file answer is queued after the session is opened, and the command's file dialog
         // uses it up. The certificate's attributes are built from the file, so the template is
         // complete and only the injected code can refuse it.
         t.OpenSession(true);
         t.Check(ID_CERT_LOAD_FROM_FILE, true);
         t.Check(ID_CERT_CONSTRUCT_ATTRIBUTES, true);
         t.prompts().fileAnswers.push_back({true, wxString::FromUTF8(importfiles::Path("user.der"))});
     },
     Do(ID_CERT_CREATE),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " occured while creating certificate")(t, code);
         EXPECT_EQ(t.certificatePage()->certHandleResult->GetValue(), "");
         EXPECT_EQ(t.ModuleCount(CKO_CERTIFICATE), 0);
     }},
    {"C_CreateObject", 0, "CreateDataObject", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TEMPLATE_INCONSISTENT), CODE(CKR_ATTRIBUTE_VALUE_INVALID), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) {
         t.OpenSession(true);
         t.dataObjectPage()->labelText->SetValue("data");
         t.dataObjectPage()->valueText->SetValue("DEADBEEF");
     },
     Do(ID_DATA_OBJECT_CREATE),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " occured while creating data object")(t, code);
         // An empty field shows that no handle was invented for an object that was not created;
         // the module's own count confirms it.
         EXPECT_EQ(t.dataObjectPage()->handleText->GetValue(), "");
         EXPECT_EQ(t.ModuleCount(CKO_DATA), 0);
     }},
    {"C_GenerateKey", 0, "GenerateSecretKey", Start::Initialized, false,
     {kDeviceError, CODE(CKR_MECHANISM_INVALID), CODE(CKR_TEMPLATE_INCONSISTENT), CODE(CKR_KEY_SIZE_RANGE)},
     [](FaultSweep& t) {
         t.OpenSession(true);
         t.SelectSecretKeyMechanism(CKM_AES_KEY_GEN);
         t.secretKeyPage()->keyLengthText->SetValue("16");
     },
     Do(ID_GENERATE_SECRET_KEY),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " while generating secret key")(t, code);
         EXPECT_EQ(t.secretKeyPage()->keyHandleResult->GetValue(), "");
         EXPECT_EQ(t.ModuleCount(CKO_SECRET_KEY), 0);
     }},
    {"C_GetAttributeValue", 0, "GenerateSecretKeyLength", Start::Initialized, false,
     {kDeviceError, CODE(CKR_ATTRIBUTE_TYPE_INVALID), CODE(CKR_OBJECT_HANDLE_INVALID)},
     [](FaultSweep& t) {
         t.OpenSession(true);
         t.SelectSecretKeyMechanism(CKM_AES_KEY_GEN);
         t.secretKeyPage()->keyLengthText->SetValue("16");
         // Not private, because nobody is logged in. Not in the token, because a token key would
         // outlive the case and the count of 1 below would be 2 for the second code.
         t.secretKeyPage()->isPrivateCheck->SetValue(false);
         t.secretKeyPage()->inTokenCheck->SetValue(false);
     },
     Do(ID_GENERATE_SECRET_KEY),
     [](FaultSweep& t, const Code& code) {
         // The key is made and its handle shown; its length is not.
         EXPECT_EQ(t.OnlyMessage(),
                   wxString("Warning: Key generated with success but calling C_GetAttributeValue\non it returns error ") +
                       code.name);
         // The key exists, so losing its handle would leave the user unable to reach it. Only the
         // length, read back afterwards, is left empty.
         EXPECT_NE(FaultSweep::Shown(t.secretKeyPage()->keyHandleResult), 0u);
         EXPECT_EQ(t.secretKeyPage()->valueLenResult->GetValue(), "");
         EXPECT_EQ(t.ModuleCount(CKO_SECRET_KEY), 1);
     }},
    {"C_SetAttributeValue", 0, "SetObjectAttributes", Start::Initialized, false,
     {kDeviceError, CODE(CKR_ATTRIBUTE_READ_ONLY), CODE(CKR_ATTRIBUTE_VALUE_INVALID), CODE(CKR_OBJECT_HANDLE_INVALID)},
     [](FaultSweep& t) {
         t.MakeObjects();
         SetAttributePage* page = t.setAttributePage();
         // Written in the same form the program shows handles in. The object was made directly in
         // the module, so the page knows it only by this number.
         page->handleText->SetValue(wxString::Format("0x%.8lX", static_cast<unsigned long>(t.dataObject)));
         const int label = page->attributeTypeChoice->FindString("CKA_LABEL");
         ASSERT_NE(label, wxNOT_FOUND);
         t.Select(ID_ATTRIBUTE_TYPE, label);
         page->textValue->SetValue("renamed");
     },
     Do(ID_SET_ATTRIBUTE_VALUE),
     [](FaultSweep& t, const Code& code) {
         ErrorBox("Error ", " occured while setting object attribute value")(t, code);
         EXPECT_EQ(t.ModuleText(t.dataObject, CKA_LABEL), "data");
     }},
    {"C_CreateObject", 0, "ImportPkcs12PrivateKey", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TEMPLATE_INCONSISTENT), CODE(CKR_ATTRIBUTE_VALUE_INVALID), CODE(CKR_USER_NOT_LOGGED_IN)},
     [](FaultSweep& t) { t.PreparePkcs12(); },
     CountedKeys(Do(ID_PKCS12_IMPORT)),
     [](FaultSweep& t, const Code& code) {
         // Nothing made, nothing to undo, no handle shown.
         ErrorBox("Error ", " occured while creating the RSA private key")(t, code);
         // ErrorBox looks at messages only; a question here would offer to undo something that was
         // never made.
         EXPECT_TRUE(t.prompts().questions.empty());
         EXPECT_EQ(t.KeyCounts(), t.counts);
         ExpectPkcs12Handles(t, false, false, false);
     }},
    {"C_CreateObject", 1, "ImportPkcs12PublicKeyUndone", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TEMPLATE_INCOMPLETE), CODE(CKR_DEVICE_MEMORY)},
     [](FaultSweep& t) {
         t.PreparePkcs12();
         t.prompts().yesNoAnswers.push_back(true);
     },
     CountedKeys(Do(ID_PKCS12_IMPORT)),
     [](FaultSweep& t, const Code& code) {
         // Answered Yes: the private key made before is destroyed and not shown.
         ASSERT_EQ(t.prompts().questions.size(), 1u);
         EXPECT_EQ(t.prompts().questions[0].caption, "RSA Public Key Creation Failed");
         EXPECT_EQ(t.prompts().questions[0].text,
                   wxString("Error ") + code.name +
                       " occured while creating the RSA public key.\nDo you want to delete the private key that have "
                       "been loaded before?");
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         // The private key was created and then destroyed, so all three counts are back where they
         // were before the command.
         EXPECT_EQ(t.KeyCounts(), t.counts);
         ExpectPkcs12Handles(t, false, false, false);
     }},
    {"C_CreateObject", 2, "ImportPkcs12CertificateKept", Start::Initialized, false,
     {kDeviceError, CODE(CKR_TEMPLATE_INCONSISTENT), CODE(CKR_DEVICE_MEMORY)},
     [](FaultSweep& t) {
         t.PreparePkcs12();
         t.prompts().yesNoAnswers.push_back(false);
     },
     CountedKeys(Do(ID_PKCS12_IMPORT)),
     [](FaultSweep& t, const Code& code) {
         // Answered No: both keys stay, shown by their handles; no certificate.
         ASSERT_EQ(t.prompts().questions.size(), 1u);
         EXPECT_EQ(t.prompts().questions[0].caption, "Certificate Creation Failed");
         EXPECT_EQ(t.prompts().questions[0].text,
                   wxString("Error ") + code.name +
                       " occured while creating the certificate.\nDo you want to delete the private key and the public "
                       "key that have been loaded before?");
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         // Compared with counts taken before the import: one private and one public key more,
         // certificates unchanged.
         EXPECT_EQ(t.KeyCounts(), (std::vector<int>{t.counts[0] + 1, t.counts[1] + 1, t.counts[2]}));
         ExpectPkcs12Handles(t, true, true, false);
     }},
    {"C_DestroyObject", 0, "ImportPkcs12PublicKeyRollback", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_TOKEN_WRITE_PROTECTED)},
     [](FaultSweep& t) {
         // The public key cannot be made and the private key is to be removed.
         t.PreparePkcs12();
         // A second failure beside the row's own. C_CreateObject lets the private key through and
         // refuses the public key, which leads to the question; the Yes queued below then brings
         // the import to C_DestroyObject, the function under test.
         ASSERT_TRUE(t.tm.failAfter("C_CreateObject", 1, CKR_DEVICE_ERROR));
         t.prompts().yesNoAnswers.push_back(true);
     },
     CountedKeys(Do(ID_PKCS12_IMPORT)),
     [](FaultSweep& t, const Code&) {
         // Its destruction refused: the private key is still there and still
         // shown; the import stops before the certificate.
         ASSERT_EQ(t.prompts().questions.size(), 1u);
         EXPECT_TRUE(t.prompts().questions[0].text.StartsWith(
             "Error CKR_DEVICE_ERROR occured while creating the RSA public key.\n"));
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         EXPECT_EQ(t.KeyCounts(), (std::vector<int>{t.counts[0] + 1, t.counts[1], t.counts[2]}));
         ExpectPkcs12Handles(t, true, false, false);
         // Only one object had been made, so only one may be destroyed.
         EXPECT_EQ(t.Calls("C_DestroyObject") - t.destroys, 1);
     }},
    {"C_DestroyObject", 0, "ImportPkcs12Rollback", Start::Initialized, false,
     {kDeviceError, CODE(CKR_OBJECT_HANDLE_INVALID), CODE(CKR_SESSION_READ_ONLY)},
     [](FaultSweep& t) {
         // The certificate cannot be made and the keys are to be removed.
         t.PreparePkcs12();
         // Lets both keys through and refuses the certificate.
         ASSERT_TRUE(t.tm.failAfter("C_CreateObject", 2, CKR_DEVICE_ERROR));
         t.prompts().yesNoAnswers.push_back(true);
     },
     CountedKeys(Do(ID_PKCS12_IMPORT)),
     [](FaultSweep& t, const Code&) {
         // Both destructions asked for and refused: the keys are still there
         // and still shown; no handle 0 was destroyed.
         ASSERT_EQ(t.prompts().questions.size(), 1u);
         EXPECT_TRUE(t.prompts().questions[0].text.StartsWith(
             "Error CKR_DEVICE_ERROR occured while creating the certificate.\n"));
         EXPECT_TRUE(t.prompts().messages.empty()) << t.prompts().Last();
         EXPECT_EQ(t.KeyCounts(), (std::vector<int>{t.counts[0] + 1, t.counts[1] + 1, t.counts[2]}));
         ExpectPkcs12Handles(t, true, true, false);
         EXPECT_EQ(t.Calls("C_DestroyObject") - t.destroys, 2) << "one call for each key";
     }},
};

// For example "C_Finalize_Unload". GoogleTest requires each name to be unique and made of letters,
// digits and underscores.
std::string RowName(const ::testing::TestParamInfo<FaultRow>& info)
{
    return std::string(info.param.function) + "_" + info.param.command;
}
} // namespace

// Runs the row once for each code: new frame, preparation, snapshot, failure, command, checks. The
// order matters: the snapshot and the call count are taken after `prepare`, so that only the
// command's effects are measured.
TEST_P(FaultSweep, FailureIsNamedAndViewsStayTrue)
{
    const FaultRow& row = GetParam();
    ASSERT_GE(row.codes.size(), 3u) << "at least three codes";
    ASSERT_EQ(row.codes[0].rv, CKR_DEVICE_ERROR);
    for (const Code& code : row.codes)
    {
        // Adds the code's name to each failure reported in this round, since all the codes share
        // one test.
        SCOPED_TRACE(code.name);
        Fresh(row);
        // A fatal failure inside a helper returns only from that helper. Without these two checks
        // the command would run on a frame that was never made ready.
        if (HasFatalFailure())
            return;
        if (row.prepare)
            row.prepare(*this);
        if (HasFatalFailure())
            return;
        before = Snapshot();
        // HasRecord and the transcript check below must see only what the command wrote.
        log->Clear();
        const long calls = tm.callCount(row.function);
        Inject(row, code.rv);
        row.act(*this);
        // Keeps a row from passing because its command no longer uses the function. With a skip it
        // shows only that some call was made; the row's own checks show that the failing one was
        // reached.
        EXPECT_GT(tm.callCount(row.function), calls) << "the command did not call " << row.function;
        row.expect(*this, code);
        // Calls through the call layer show the failure in the log by its name as well.
        if (row.logged && std::string(row.function) != "C_GetFunctionList")
        {
            EXPECT_TRUE(log->Transcript().Contains(code.name)) << log->Transcript();
        }
        // Removes the failure before the next Fresh, or the fixture's teardown, closes the frame,
        // so that the cleaning up is not refused as well.
        Inject(row, CKR_OK);
    }
}

// Gives one test for each row, named by RowName; the codes of a row are rounds inside it and not
// tests of their own.
INSTANTIATE_TEST_SUITE_P(Rows, FaultSweep, ::testing::ValuesIn(kRows), RowName);
