/*
 * Gives object tests a running module, known objects on its token and access to the object tree.
 * StartToken and StartNssToken open a session, log in and keep the handle in session; the creating
 * and reading helpers then call Cryptoki directly with that handle, past the user interface. The
 * tree helpers look up, select, edit and activate items as a user would. ObjectModuleControl finds
 * the control functions of a test module that is already loaded.
 */
#include "ObjectFixture.h"

#include "core/LoadedModule.h"
#include "cryptoki/CryptokiObject.h"
#include "cryptoki/InitArgs.h"
#include "objects/ObjectBrowser.h"
#include "objects/ObjectItemData.h"
#include "objects/ObjectsPage.h"
#include "sessions/SessionData.h"
#include "common/Ids.h"

#include <dlfcn.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

// Certificates are kept for the life of the process, keyed by key size and name, so a repeated
// request skips key generation. The reference stays valid because a std::map doesn't move its
// elements. After a failure der stays empty, which callers must check, and the next request tries
// again.
const TestCertificate& MakeCertificate(int bits, const std::string& name)
{
    static std::map<std::pair<int, std::string>, TestCertificate> made;
    TestCertificate& certificate = made[{bits, name}];
    if (!certificate.der.empty())
        return certificate;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(bits), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    if (!key || !x509)
        return certificate;
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    // Valid from now for 30 * 86400 = 2592000 seconds, which is 30 days.
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 30L * 86400);
    X509_set_pubkey(x509.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(x509.get());
    // The first -1 takes the length from the terminator, the second appends the entry at the end,
    // and 0 starts a new name component. The certificate owns the subject, so it isn't freed here.
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    // Issuer equals subject, which makes the certificate self-signed. The signature covers all
    // these fields, so signing has to come after the last of them is set.
    X509_set_issuer_name(x509.get(), subject);
    if (X509_sign(x509.get(), key.get(), EVP_sha256()) == 0)
        return certificate;

    // A null pointer makes i2d_X509 allocate the buffer, which is then freed with OPENSSL_free. It
    // must be null again before the second encoding, or that one would write into freed memory.
    unsigned char* out = nullptr;
    int length = i2d_X509(x509.get(), &out);
    certificate.der.assign(out, out + length);
    OPENSSL_free(out);
    out = nullptr;
    // The encoded subject is kept separately because CKA_SUBJECT wants the DER name by itself.
    length = i2d_X509_NAME(subject, &out);
    certificate.subject.assign(out, out + length);
    OPENSSL_free(out);
    return certificate;
}

// Uses the first slot and logs in through Cryptoki directly. Messages and log are cleared last, so
// a test sees just what it causes itself. A failed ASSERT returns from this helper, not from the
// calling test.
void ObjectTest::StartToken(const wxString& modulePath)
{
    StartWith(modulePath);
    session = OpenOn(slots[0], true);
    ASSERT_NE(session, CK_INVALID_HANDLE);
    CK_UTF8CHAR pin[] = "1111";
    ASSERT_EQ(Functions()->C_Login(session, CKU_USER, pin, 4), CKR_OK);
    prompts().Clear();
    log->Clear();
}

// Creates a fresh NSS database with an empty password, initializes the module with parameters
// naming it, and opens the session through the window, so that the program and the helpers share
// one handle.
void ObjectTest::StartNssToken(const std::string& softokn, const std::string& db)
{
    std::string output;
    ASSERT_EQ(RunCommand("certutil -N --empty-password -d sql:" + ShellQuote(db), &output), 0) << output;
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadModule(softokn);
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    // The text outlives its UTF-8 form, which points into it.
    const wxString text = BuildNssParameters("sql:" + db, "", "", "secmod.db", false);
    const wxScopedCharBuffer params = text.utf8_str();
    InitializeArgs args;
    FillInitializeArgs(args, false, true, false, params.data());
    InitializeModule(&args);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();

    // The second slot holds the key database.
    wxTreeItemIdValue cookie;
    // The first call is needed to set the cookie; its result is replaced at once by the second
    // child.
    wxTreeItemId slot = slotTree()->GetFirstChild(slotRoot(), cookie);
    slot = slotTree()->GetNextChild(slotRoot(), cookie);
    ASSERT_TRUE(slot.IsOk());
    slotTree()->SelectItem(slot);
    Click(ID_OPEN_RW_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    session = SessionEntry(0)->sessionHandle;
    // Length 0 passes an empty PIN, matching the empty password the database was created with.
    CK_UTF8CHAR none[] = "";
    ASSERT_EQ(Functions()->C_Login(session, CKU_USER, none, 0), CKR_OK);
}

// Opens a read-only session through the window without logging in. It doesn't set session, so the
// helpers that use that handle have nothing from here to work with.
void ObjectTest::StartTrustModule()
{
    LoadAndInitialize("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so");
    wxTreeItemIdValue cookie;
    const wxTreeItemId slot = slotTree()->GetFirstChild(slotRoot(), cookie);
    ASSERT_TRUE(slot.IsOk());
    slotTree()->SelectItem(slot);
    Click(ID_OPEN_RO_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
}

CK_FUNCTION_LIST_PTR ObjectTest::Functions() const
{
    return Cryptoki().GetFunctionList();
}

// Needs a logged-in session, because the private key is created with CKA_PRIVATE. Both keys get
// the same CKA_ID, which is what ties the pair together.
void ObjectTest::CreateKeyPair(const std::vector<CK_BYTE>& id, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv)
{
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 1024;
    // Big-endian 01 00 01 is 65537.
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    char publicLabel[] = "rsa public";
    char privateLabel[] = "rsa private";
    // CK_ATTRIBUTE holds non-const pointers, so the const id is copied; the copy must live until
    // the key pair has been generated.
    std::vector<CK_BYTE> idCopy = id;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1},
                                     {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)},
                                     {CKA_LABEL, publicLabel, sizeof(publicLabel) - 1},
                                     {CKA_ID, idCopy.data(), static_cast<CK_ULONG>(idCopy.size())},
                                     {CKA_VERIFY, &yes, 1}};
    // CKA_SENSITIVE keeps the private parts from being read in plain text. The counts of 6 in the
    // call must follow any change to either template.
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1},
                                      {CKA_PRIVATE, &yes, 1},
                                      {CKA_SENSITIVE, &yes, 1},
                                      {CKA_LABEL, privateLabel, sizeof(privateLabel) - 1},
                                      {CKA_ID, idCopy.data(), static_cast<CK_ULONG>(idCopy.size())},
                                      {CKA_SIGN, &yes, 1}};
    ASSERT_EQ(Functions()->C_GenerateKeyPair(session, &mechanism, publicTemplate, 6, privateTemplate, 6, pub, priv),
              CKR_OK);
}

// The subject is "Keystead " plus the label, so two calls with the same label and size store the
// same certificate under two handles. EXPECT is used because ASSERT can't return from a function
// with a result; on failure the handle stays CK_INVALID_HANDLE.
CK_OBJECT_HANDLE ObjectTest::CreateCertificate(const std::vector<CK_BYTE>& id, const std::string& label, int bits)
{
    const TestCertificate& made = MakeCertificate(bits, "Keystead " + label);
    EXPECT_FALSE(made.der.empty());
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_BYTE> value = made.der;
    std::vector<CK_BYTE> subject = made.subject;
    std::vector<CK_BYTE> idCopy = id;
    std::string labelCopy = label;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof(cls)},
                                 {CKA_CERTIFICATE_TYPE, &type, sizeof(type)},
                                 {CKA_TOKEN, &yes, 1},
                                 {CKA_LABEL, labelCopy.data(), static_cast<CK_ULONG>(labelCopy.size())},
                                 {CKA_ID, idCopy.data(), static_cast<CK_ULONG>(idCopy.size())},
                                 {CKA_SUBJECT, subject.data(), static_cast<CK_ULONG>(subject.size())},
                                 {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_EQ(Functions()->C_CreateObject(session, attributes, 7, &object), CKR_OK);
    return object;
}

// A triple DES key has a fixed length, so its call passes 2 attributes and leaves off
// CKA_VALUE_LEN, which therefore has to stay last. AES passes all 3 and gets 16 bytes, a 128-bit
// key.
CK_OBJECT_HANDLE ObjectTest::CreateSecretKey(bool des3)
{
    CK_MECHANISM mechanism = {des3 ? CKM_DES3_KEY_GEN : CKM_AES_KEY_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG length = 16;
    char label[] = "secret";
    CK_ATTRIBUTE attributes[] = {{CKA_TOKEN, &yes, 1}, {CKA_LABEL, label, sizeof(label) - 1},
                                 {CKA_VALUE_LEN, &length, sizeof(length)}};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    EXPECT_EQ(Functions()->C_GenerateKey(session, &mechanism, attributes, des3 ? 2 : 3, &key), CKR_OK);
    return key;
}

// With token false this is a session object, which disappears when its session closes.
CK_OBJECT_HANDLE ObjectTest::CreateDataObject(bool token)
{
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
    char label[] = "session data";
    char application[] = "keystead";
    CK_BYTE value[] = {0xDE, 0xAD, 0xBE, 0xEF};
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof(cls)},
                                 {CKA_TOKEN, &onToken, 1},
                                 {CKA_LABEL, label, sizeof(label) - 1},
                                 {CKA_APPLICATION, application, sizeof(application) - 1},
                                 {CKA_VALUE, value, sizeof(value)}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_EQ(Functions()->C_CreateObject(session, attributes, 5, &object), CKR_OK);
    return object;
}

// The key pair and the certificate share the ID 01 02, so they belong together, while the secret
// key and the data object are given no ID.
void ObjectTest::CreateStandardObjects()
{
    CreateKeyPair({0x01, 0x02}, &publicKey, &privateKey);
    certificate = CreateCertificate({0x01, 0x02}, "certificate");
    secretKey = CreateSecretKey();
    dataObject = CreateDataObject();
}

// Asks for the length first, then for the value. An empty result can mean an error, an unavailable
// length or an empty attribute; rvOut tells the error apart from the other two.
std::vector<CK_BYTE> ObjectTest::ReadBack(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rvOut) const
{
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    CK_RV rv = Functions()->C_GetAttributeValue(session, object, &attribute, 1);
    std::vector<CK_BYTE> value;
    if (rv == CKR_OK && attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION)
    {
        value.resize(attribute.ulValueLen);
        attribute.pValue = value.data();
        rv = Functions()->C_GetAttributeValue(session, object, &attribute, 1);
    }
    if (rvOut)
        *rvOut = rv;
    // Drops the buffer sized for the second call if that call failed, so no filler bytes are
    // returned as a value.
    if (rv != CKR_OK)
        value.clear();
    return value;
}

// Returns -1 if the search can't start, and otherwise counts at most 256 objects, the size of the
// array.
int ObjectTest::CountObjects(CK_OBJECT_CLASS cls) const
{
    CK_ATTRIBUTE search = {CKA_CLASS, &cls, sizeof(cls)};
    if (Functions()->C_FindObjectsInit(session, &search, 1) != CKR_OK)
        return -1;
    CK_OBJECT_HANDLE handles[256];
    CK_ULONG found = 0;
    Functions()->C_FindObjects(session, handles, 256, &found);
    // Ends the search; while it is active, another C_FindObjectsInit on this session would be
    // refused.
    Functions()->C_FindObjectsFinal(session);
    return static_cast<int>(found);
}

CObjectBrowser& ObjectTest::Browser() const
{
    return frame->ObjectBrowser();
}

// Collects the children before returning, so a caller can change the tree while going through the
// list. The cookie carries the position between the calls.
std::vector<wxTreeItemId> ObjectTest::Children(const wxTreeItemId& parent) const
{
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = objectTree()->GetFirstChild(parent, cookie); child.IsOk();
         child = objectTree()->GetNextChild(parent, cookie))
        children.push_back(child);
    return children;
}

std::vector<wxString> ObjectTest::FolderLabels() const
{
    std::vector<wxString> labels;
    for (const wxTreeItemId& folder : Children(objectRoot()))
        labels.push_back(Label(folder));
    return labels;
}

// An index out of range gives an invalid item, to be tested with IsOk.
wxTreeItemId ObjectTest::FolderAt(int index) const
{
    const std::vector<wxTreeItemId> folders = Children(objectRoot());
    if (index < 0 || index >= static_cast<int>(folders.size()))
        return wxTreeItemId();
    return folders[index];
}

// Looks two levels down, at the items directly inside the folders. Links are passed over, so an
// item that merely refers to the object isn't returned in its place.
wxTreeItemId ObjectTest::ObjectNode(CK_OBJECT_HANDLE object) const
{
    for (const wxTreeItemId& folder : Children(objectRoot()))
        for (const wxTreeItemId& node : Children(folder))
        {
            const CObjectsListItemData* data = Data(node);
            if (data && !data->isLink && data->handle == object)
                return node;
        }
    return wxTreeItemId();
}

wxTreeItemId ObjectTest::Child(const wxTreeItemId& parent, const wxString& prefix) const
{
    return FindChild(objectTree(), parent, prefix);
}

// Gives null for an item without data or with data of another type. The tree owns the data, so the
// pointer is valid only as long as the item.
CObjectsListItemData* ObjectTest::Data(const wxTreeItemId& item) const
{
    return dynamic_cast<CObjectsListItemData*>(objectTree()->GetItemData(item));
}

wxString ObjectTest::Label(const wxTreeItemId& item) const
{
    return objectTree()->GetItemText(item);
}

wxString ObjectTest::ValueField() const
{
    return objectsPage()->valueText->GetValue();
}

// SelectItem sends the selection events too, so the handlers run as they would after a click.
void ObjectTest::SelectNode(const wxTreeItemId& item)
{
    objectTree()->SelectItem(item);
}

// Returns the text the edit box offered before it was replaced, or "(no edit)" if the tree refused
// to start editing. With cancel true the new text is dropped.
wxString ObjectTest::EditNode(const wxTreeItemId& item, const wxString& text, bool cancel)
{
    wxTreeCtrl* tree = objectTree();
    wxTextCtrl* box = tree->EditLabel(item);
    if (!box)
        return "(no edit)";
    const wxString offered = box->GetValue();
    box->SetValue(text);
    tree->EndEditLabel(item, cancel);
    // Work the edit handlers have queued is carried out before the caller looks at the result.
    ProcessPendingEvents();
    return offered;
}

// Delivers the event directly, so the handlers have finished when this returns.
void ObjectTest::Activate(const wxTreeItemId& item)
{
    wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, objectTree(), item);
    objectTree()->ProcessWindowEvent(event);
}

// Must be built after the program has loaded the test module: RTLD_NOLOAD finds a module already
// in the process and never loads one. If it isn't there, the pointers are left unset and no
// failure is reported.
ObjectModuleControl::ObjectModuleControl()
{
    void* module = dlopen(KEYSTEAD_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return;
    failAfter = reinterpret_cast<int (*)(const char*, unsigned long, CK_RV)>(dlsym(module, "ktm_fail_after"));
    attributeValue =
        reinterpret_cast<void (*)(CK_ATTRIBUTE_TYPE, const void*, CK_ULONG)>(dlsym(module, "ktm_attribute_value"));
    attributeLength =
        reinterpret_cast<void (*)(CK_ATTRIBUTE_TYPE, CK_ULONG, CK_RV)>(dlsym(module, "ktm_attribute_length"));
    failOnce = reinterpret_cast<int (*)(const char*, unsigned long, CK_RV)>(dlsym(module, "ktm_fail_once"));
    findCountAfter = reinterpret_cast<void (*)(unsigned long, CK_ULONG, CK_OBJECT_HANDLE)>(
        dlsym(module, "ktm_find_count_after"));
    delay = reinterpret_cast<int (*)(const char*, unsigned long, double)>(dlsym(module, "ktm_delay_after"));
    // Gives back the reference dlopen added. The pointers stay usable only while the program
    // itself keeps the module loaded.
    dlclose(module);
    // A missing symbol is reported here by name of the cause, rather than showing up later as a
    // call through a null pointer.
    if (!failAfter || !attributeValue || !attributeLength || !failOnce || !findCountAfter || !delay)
        ADD_FAILURE() << "test module control functions missing";
}
