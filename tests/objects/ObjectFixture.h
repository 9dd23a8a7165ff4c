// Fixture of the object browser tests: a frame with a SoftHSM2 token (or the
// test module in front of it), a read/write session opened through the page
// and logged in, objects made directly through the module's function list, and
// helpers to find the object tree's nodes and edit their labels.
#pragma once

#include "sessions/SessionFixture.h"

#include <p11-kit/pkcs11.h>
#include <wx/treebase.h>

#include <string>
#include <vector>

class CObjectBrowser;
class CObjectsListItemData;

// A self-signed X.509 certificate made with OpenSSL: its DER encoding and subject.
struct TestCertificate
{
    std::vector<CK_BYTE> der;
    std::vector<CK_BYTE> subject;
};
// A certificate for a key of `bits` bits with common name `name` (cached per size and name).
const TestCertificate& MakeCertificate(int bits, const std::string& name);

class ObjectTest : public SessionTest
{
protected:
    // Loads the module, opens a read/write session on the first token through
    // the page and logs the user in through the function list.
    void StartToken(const wxString& modulePath = SoftHsmEnv::ModulePath());

    CK_FUNCTION_LIST_PTR Functions() const;
    // Loads NSS's soft token `softokn` with a new empty database in `db`,
    // opens a read/write session on its key slot through the page and logs
    // the user in (empty password).
    void StartNssToken(const std::string& softokn, const std::string& db);
    // Loads and initializes the p11-kit trust module and opens a read-only
    // session on its first slot through the page.
    void StartTrustModule();

    // Objects made through the function list in the page's session.
    // RSA key pair (1024 bits, token, CKA_ID 01 02), labels "rsa public" / "rsa private".
    void CreateKeyPair(const std::vector<CK_BYTE>& id, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
    // X.509 certificate (token) with that CKA_ID and label.
    CK_OBJECT_HANDLE CreateCertificate(const std::vector<CK_BYTE>& id, const std::string& label, int bits = 1024);
    // AES key of 16 bytes (token), or a DES3 key.
    CK_OBJECT_HANDLE CreateSecretKey(bool des3 = false);
    // Data object (session), label "session data", application "keystead", value DEADBEEF.
    CK_OBJECT_HANDLE CreateDataObject(bool token = false);
    // The four kinds above: certificate and key pair with ID 01 02, AES key, data object.
    void CreateStandardObjects();

    // The attribute's value read back from the module (empty on failure).
    std::vector<CK_BYTE> ReadBack(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr) const;
    // Number of objects of a class the module finds now.
    int CountObjects(CK_OBJECT_CLASS cls) const;

    CObjectBrowser& Browser() const;
    // Labels of the folders in order.
    std::vector<wxString> FolderLabels() const;
    wxTreeItemId FolderAt(int index) const;
    // The object node of that handle (not a link), invalid when none.
    wxTreeItemId ObjectNode(CK_OBJECT_HANDLE object) const;
    // The child of `parent` whose label starts with prefix.
    wxTreeItemId Child(const wxTreeItemId& parent, const wxString& prefix) const;
    std::vector<wxTreeItemId> Children(const wxTreeItemId& parent) const;
    CObjectsListItemData* Data(const wxTreeItemId& item) const;
    wxString Label(const wxTreeItemId& item) const;
    wxString ValueField() const;
    // Selects a node as a click does (the selection events included).
    void SelectNode(const wxTreeItemId& item);
    // Edits the node's label as the user does: begin, type, end (or cancel).
    // Returns the text the edit box offered.
    wxString EditNode(const wxTreeItemId& item, const wxString& text, bool cancel = false);
    // Sends the activation (double click, Enter) of a node.
    void Activate(const wxTreeItemId& item);

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE secretKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE dataObject = CK_INVALID_HANDLE;
};

// The control functions of the test module this folder uses beyond the shared ones.
struct ObjectModuleControl : TestModuleControl
{
    ObjectModuleControl();
    int (*failAfter)(const char*, unsigned long, CK_RV) = nullptr;
    void (*attributeValue)(CK_ATTRIBUTE_TYPE, const void*, CK_ULONG) = nullptr;
    void (*attributeLength)(CK_ATTRIBUTE_TYPE, CK_ULONG, CK_RV) = nullptr;
    int (*failOnce)(const char*, unsigned long, CK_RV) = nullptr;
    void (*findCountAfter)(unsigned long, CK_ULONG, CK_OBJECT_HANDLE) = nullptr;
    // Delays every call of a function after `skip` answered at once.
    int (*delay)(const char*, unsigned long skip, double seconds) = nullptr;
};
