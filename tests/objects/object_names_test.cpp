// Objects a user can tell apart: their nodes name them by label or identifier,
// names in certificates read as text, a certificate shows when it expires, and
// objects of classes without a folder of their own are listed too.
#include "ObjectFixture.h"

#include "objects/ObjectBrowser.h"
#include "objects/ObjectItemData.h"
#include "common/Ids.h"

#include <wx/combobox.h>
#include <wx/treectrl.h>

#include <p11-kit/pkcs11x.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

// An AES key (token) with the given identifier and label (none when empty).
CK_OBJECT_HANDLE CreateNamedSecretKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                      const std::vector<CK_BYTE>& id, const std::string& label)
{
    CK_MECHANISM mechanism = {CKM_AES_KEY_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG length = 16;
    std::vector<CK_BYTE> idCopy = id;
    std::string labelCopy = label;
    std::vector<CK_ATTRIBUTE> attributes = {{CKA_TOKEN, &yes, 1}, {CKA_VALUE_LEN, &length, sizeof(length)}};
    if (!id.empty())
        attributes.push_back({CKA_ID, idCopy.data(), static_cast<CK_ULONG>(idCopy.size())});
    if (!label.empty())
        attributes.push_back({CKA_LABEL, labelCopy.data(), static_cast<CK_ULONG>(labelCopy.size())});
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    EXPECT_EQ(f->C_GenerateKey(session, &mechanism, attributes.data(), static_cast<CK_ULONG>(attributes.size()), &key),
              CKR_OK);
    return key;
}

// Seconds from now to a time written as OpenSSL prints it ("Jan  5 10:00:00
// 2027 GMT"); a huge number when the text is not such a time.
double SecondsFromNow(const std::string& text)
{
    std::tm parts = {};
    const char* end = strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &parts);
    if (end == nullptr || *end != '\0')
        return 1e12;
    return std::difftime(timegm(&parts), std::time(nullptr));
}

} // namespace

TEST_F(ObjectTest, NodesNameTheirObjectsAndCertificatesReadAsText)
{
    StartToken();
    CreateStandardObjects();
    const CK_OBJECT_HANDLE shortId = CreateNamedSecretKey(Functions(), session, {0x0A, 0x0B}, "");
    const CK_OBJECT_HANDLE longId = CreateNamedSecretKey(Functions(), session, std::vector<CK_BYTE>(20, 0x5A), "");
    const CK_OBJECT_HANDLE longLabel = CreateNamedSecretKey(Functions(), session, {0x01}, std::string(100, 'x'));
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();

    // The label after the handle; without one a short identifier; a long
    // label is cut.
    const struct
    {
        CK_OBJECT_HANDLE object;
        wxString shown;
    } nodes[] = {
        {certificate, HexText(certificate) + " (certificate)"},
        {privateKey, HexText(privateKey) + " (rsa private)"},
        {shortId, HexText(shortId) + " (ID 0A0B)"},
        {longId, HexText(longId)},
        {longLabel, HexText(longLabel) + " (" + wxString('x', 80) + "...)"},
    };
    for (const auto& node : nodes)
        EXPECT_EQ(Label(ObjectNode(node.object)), node.shown);
    // A link keeps the key's handle alone.
    const std::vector<wxTreeItemId> certificateLines = Children(ObjectNode(certificate));
    EXPECT_EQ(Label(certificateLines.back()), HexText(privateKey));

    // The subject's text after its DER; the value field keeps the DER alone.
    const wxTreeItemId subject = Child(ObjectNode(certificate), "SUBJECT = ");
    ASSERT_TRUE(subject.IsOk());
    EXPECT_TRUE(Label(subject).EndsWith(" (CN = Keystead certificate)")) << Label(subject);
    SelectNode(subject);
    EXPECT_FALSE(ValueField().Contains("CN")) << ValueField();
    EXPECT_TRUE(ValueField().StartsWith("30")) << ValueField();

    // The certificate's node: its label line, then when it expires (the
    // fixture's certificates are valid for 30 days).
    SelectNode(ObjectNode(certificate));
    const wxString head = HexText(certificate) + " (certificate)\nNot After : ";
    ASSERT_TRUE(ValueField().StartsWith(head)) << ValueField();
    const double left = SecondsFromNow(ValueField().Mid(head.length()).utf8_string());
    EXPECT_GT(left, 29 * 86400.0) << ValueField();
    EXPECT_LT(left, 31 * 86400.0) << ValueField();
    // Other objects' nodes show their label line alone.
    SelectNode(ObjectNode(privateKey));
    EXPECT_EQ(ValueField(), HexText(privateKey) + " (rsa private)");

    // Editing the label renames the node; emptying it leaves the identifier.
    const wxTreeItemId label = Child(ObjectNode(shortId), "LABEL = ");
    ASSERT_TRUE(label.IsOk());
    EditNode(label, "renamed key");
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(Label(ObjectNode(shortId)), HexText(shortId) + " (renamed key)");
    const std::vector<CK_BYTE> stored = ReadBack(shortId, CKA_LABEL);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "renamed key");
    EditNode(Child(ObjectNode(shortId), "LABEL = "), "");
    EXPECT_EQ(Label(ObjectNode(shortId)), HexText(shortId) + " (ID 0A0B)");
}

// The p11-kit trust module keeps, beside its certificates, NSS trust objects,
// p11-kit's trust assertions and a root list: all of them are listed in a
// seventh folder with their attributes named; Delete All counts them.
TEST_F(ObjectTest, OtherObjectsFolderListsEveryObjectOfTheTrustModule)
{
    StartTrustModule();
    if (HasFatalFailure())
        return;
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();

    // Every object the module lists, counted directly through its functions.
    CK_FUNCTION_LIST_PTR f = Functions();
    CK_SESSION_HANDLE direct = CK_INVALID_HANDLE;
    CK_SLOT_ID slots[8];
    CK_ULONG slotCount = 8;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &slotCount), CKR_OK);
    ASSERT_EQ(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &direct), CKR_OK);
    ASSERT_EQ(f->C_FindObjectsInit(direct, nullptr, 0), CKR_OK);
    long everyObject = 0;
    long certificates = 0;
    for (;;)
    {
        CK_OBJECT_HANDLE handles[256];
        CK_ULONG found = 0;
        ASSERT_EQ(f->C_FindObjects(direct, handles, 256, &found), CKR_OK);
        if (found == 0)
            break;
        for (CK_ULONG i = 0; i < found; ++i)
        {
            CK_OBJECT_CLASS cls = 0;
            CK_ATTRIBUTE read = {CKA_CLASS, &cls, sizeof(cls)};
            ASSERT_EQ(f->C_GetAttributeValue(direct, handles[i], &read, 1), CKR_OK);
            certificates += cls == CKO_CERTIFICATE ? 1 : 0;
        }
        everyObject += static_cast<long>(found);
    }
    f->C_FindObjectsFinal(direct);
    f->C_CloseSession(direct);
    ASSERT_GT(everyObject - certificates, 100);

    const std::vector<wxString> folders = FolderLabels();
    ASSERT_EQ(folders.size(), 7u);
    const long others = everyObject - certificates;
    EXPECT_EQ(folders[6], wxString::Format("%ld Other Objects (%ld in token, 0 in session)", others, others));
    EXPECT_EQ(folders[0], wxString::Format("%ld Certificates (%ld in token, 0 in session)", certificates, certificates));
    const std::vector<wxTreeItemId> listed = Children(FolderAt(6));
    ASSERT_EQ(static_cast<long>(listed.size()), others);
    EXPECT_EQ(Data(listed[0])->kind, OtherObjectNode);

    // One object of each class, with its attributes named.
    wxTreeItemId trust, assertion;
    for (const wxTreeItemId& node : listed)
    {
        const wxTreeItemId cls = Child(node, "CLASS = ");
        if (!trust.IsOk() && cls.IsOk() && Label(cls) == "CLASS = CKO_NSS_TRUST")
            trust = node;
        if (!assertion.IsOk() && cls.IsOk() && Label(cls) == "CLASS = CKO_X_TRUST_ASSERTION")
            assertion = node;
    }
    ASSERT_TRUE(trust.IsOk());
    ASSERT_TRUE(assertion.IsOk());
    EXPECT_TRUE(Child(trust, "TRUST_SERVER_AUTH = CKT_NSS_").IsOk());
    EXPECT_TRUE(Child(trust, "TRUST_STEP_UP_APPROVED = ").IsOk());
    EXPECT_TRUE(Child(trust, "CERT_SHA1_HASH = ").IsOk());
    // The issuer of the certificate it trusts, as text after its DER.
    const wxTreeItemId issuer = Child(trust, "ISSUER = ");
    ASSERT_TRUE(issuer.IsOk());
    EXPECT_TRUE(Label(issuer).Contains(" (")) << Label(issuer);
    EXPECT_TRUE(Label(issuer).Contains("CN = ")) << Label(issuer);
    EXPECT_TRUE(Child(assertion, "X_ASSERTION_TYPE = CKT_X_ANCHORED_CERTIFICATE").IsOk());
    EXPECT_TRUE(Child(assertion, "X_PURPOSE = 1.3.6.1.").IsOk());
    // No line of these objects is an unknown name.
    for (const wxTreeItemId& node : {trust, assertion})
        for (const wxTreeItemId& line : Children(node))
            EXPECT_FALSE(Label(line).StartsWith("Uknown")) << Label(line);

    // Delete All counts every object listed, those of the seventh folder too.
    prompts().yesNoAnswers = {false};
    Click(ID_DELETE_ALL_OBJECTS);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].text,
              wxString::Format("Do you want to destroy the %ld objects listed?\nThis cannot be undone.", everyObject));
}
