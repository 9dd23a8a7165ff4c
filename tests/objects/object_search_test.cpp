// Finding objects: folders and their labels per search mode, object and
// attribute nodes, certificate-key links, selection and activation, failures
// drawn as error nodes, and the tree emptied when its session ends.
#include "ObjectFixture.h"

#include "core/LoadedModule.h"

#include "objects/ObjectBrowser.h"
#include "objects/ObjectItemData.h"
#include "objects/ObjectsPage.h"
#include "objects/SearchProgress.h"
#include "common/Events.h"
#include "common/Ids.h"

#include <chrono>

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

namespace {

std::vector<wxString> Labels(std::initializer_list<const char*> texts)
{
    return std::vector<wxString>(texts.begin(), texts.end());
}

} // namespace

TEST_F(ObjectTest, EmptyTokenShowsSixEmptyFolders)
{
    StartToken();
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(FolderLabels(), Labels({"0 Certificates (0 in token, 0 in session)",
                                      "0 Public Keys (0 in token, 0 in session)",
                                      "0 Private Keys (0 in token, 0 in session)",
                                      "0 Secret Keys (0 in token, 0 in session)",
                                      "0 Data Objects (0 in token, 0 in session)", "0 Hardware Feature Objects"}));
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_OBJECTS);
    // Folder images and item data.
    const int images[] = {2, 5, 8, 14, 11, 11};
    const ObjectNodeKind kinds[] = {CertificateFolderNode, PublicKeyFolderNode, PrivateKeyFolderNode,
                                    SecretKeyFolderNode,   DataObjectFolderNode, HWFeatureFolderNode};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(objectTree()->GetItemImage(FolderAt(i)), images[i]) << i;
        ASSERT_NE(Data(FolderAt(i)), nullptr);
        EXPECT_EQ(Data(FolderAt(i))->kind, kinds[i]);
        EXPECT_FALSE((objectTree()->GetChildrenCount(FolderAt(i), false) != 0));
    }
    // Without vendor attributes three hardware feature types are searched,
    // then every object for those of other classes (none: no folder).
    EXPECT_EQ(Calls("C_FindObjectsInit(").size(), 9u);
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), 9u);
}

TEST_F(ObjectTest, FindAllListsEveryObjectWithItsAttributesAndLinks)
{
    StartToken();
    CreateStandardObjects();
    Menu(ID_MENU_FIND_ALL);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(FolderLabels(), Labels({"1 Certificates (1 in token, 0 in session)",
                                      "1 Public Keys (1 in token, 0 in session)",
                                      "1 Private Keys (1 in token, 0 in session)",
                                      "1 Secret Keys (1 in token, 0 in session)",
                                      "1 Data Objects (0 in token, 1 in session)", "0 Hardware Feature Objects"}));

    struct Case
    {
        const char* name;
        CK_OBJECT_HANDLE object;
        const char* label;   // the object's CKA_LABEL, shown after its handle
        int folder;
        ObjectNodeKind kind;
        size_t children;   // attribute nodes (and links)
        int image;
        int attributeImage;
        bool isToken;
    };
    const Case cases[] = {
        {"certificate", certificate, "certificate", 0, CertificateNode, 23 + 2, 3, 4, true},
        {"public key", publicKey, "rsa public", 1, PublicKeyNode, 25, 6, 7, true},
        {"private key", privateKey, "rsa private", 2, PrivateKeyNode, 36, 9, 10, true},
        {"secret key", secretKey, "secret", 3, SecretKeyNode, 31, 15, 16, true},
        {"data object", dataObject, "session data", 4, DataObjectNode, 9, 12, 13, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const wxTreeItemId node = ObjectNode(c.object);
        ASSERT_TRUE(node.IsOk());
        EXPECT_EQ(objectTree()->GetItemParent(node), FolderAt(c.folder));
        EXPECT_EQ(Label(node), HexText(c.object) + " (" + c.label + ")");
        EXPECT_EQ(objectTree()->GetItemImage(node), c.image);
        EXPECT_EQ(objectTree()->GetItemImage(node, wxTreeItemIcon_Selected), -1);
        EXPECT_EQ(Data(node)->kind, c.kind);
        EXPECT_EQ(Data(node)->session, session);
        EXPECT_EQ(Data(node)->isToken, c.isToken);
        const std::vector<wxTreeItemId> children = Children(node);
        EXPECT_EQ(children.size(), c.children);
        ASSERT_FALSE(children.empty());
        EXPECT_EQ(Label(children[0]), c.isToken ? "TOKEN = TRUE" : "TOKEN = FALSE");
        EXPECT_EQ(objectTree()->GetItemImage(children[0]), c.attributeImage);
        auto* attribute = dynamic_cast<CObjectAttrItemData*>(Data(children[0]));
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(attribute->attributeType, CKA_TOKEN);
        EXPECT_EQ(attribute->handle, c.object);
        EXPECT_EQ(attribute->kind, AttributeNode);
    }

    // Lines the module refuses stay, with the reason; no AUTH_PIN_FLAGS without SECONDARY_AUTH.
    const wxTreeItemId key = ObjectNode(privateKey);
    EXPECT_TRUE(Child(key, "PRIVATE_EXPONENT = #CKR_ATTRIBUTE_SENSITIVE#").IsOk());
    EXPECT_TRUE(Child(key, "SECONDARY_AUTH = #CKR_ATTRIBUTE_TYPE_INVALID#").IsOk());
    EXPECT_FALSE(Child(key, "AUTH_PIN_FLAGS").IsOk());
    EXPECT_TRUE(Data(Child(key, "PRIVATE_EXPONENT"))->hasError);
    EXPECT_FALSE(Data(Child(key, "MODULUS ="))->hasError);
    EXPECT_TRUE(Child(key, "LABEL = rsa private").IsOk());
    EXPECT_TRUE(Child(ObjectNode(secretKey), "VALUE_LEN = 16").IsOk());
    EXPECT_TRUE(Child(ObjectNode(dataObject), "APPLICATION = keystead").IsOk());
    EXPECT_TRUE(Child(ObjectNode(dataObject), "VALUE = DEADBEEF").IsOk());

    // The certificate keeps its ID and ends with bold links to both keys.
    const wxTreeItemId cert = ObjectNode(certificate);
    auto* certData = dynamic_cast<CCertificateItemData*>(Data(cert));
    ASSERT_NE(certData, nullptr);
    EXPECT_EQ(certData->id, (std::vector<CK_BYTE>{0x01, 0x02}));
    const std::vector<wxTreeItemId> certChildren = Children(cert);
    const wxTreeItemId publicLink = certChildren[23];
    const wxTreeItemId privateLink = certChildren[24];
    EXPECT_EQ(Label(publicLink), HexText(publicKey));
    EXPECT_EQ(Label(privateLink), HexText(privateKey));
    EXPECT_TRUE(objectTree()->IsBold(publicLink));
    EXPECT_TRUE(objectTree()->IsBold(privateLink));
    EXPECT_EQ(objectTree()->GetItemImage(publicLink), 17);
    EXPECT_EQ(objectTree()->GetItemImage(privateLink), 18);
    ASSERT_NE(dynamic_cast<CPublicKeyLinkItemData*>(Data(publicLink)), nullptr);
    ASSERT_NE(dynamic_cast<CPrivateKeyLinkItemData*>(Data(privateLink)), nullptr);
    EXPECT_TRUE(Data(publicLink)->isLink);
    EXPECT_EQ(Data(privateLink)->handle, privateKey);

    // Every search that began ended; the links come from the keys listed,
    // with no search of their own (five classes, three hardware feature
    // types, every object for other classes).
    EXPECT_EQ(Calls("C_FindObjectsInit(").size(), 9u);
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), 9u);
}

TEST_F(ObjectTest, TokenAndSessionSearchModes)
{
    StartToken();
    CreateStandardObjects();
    Click(ID_FIND_TOKEN_OBJECTS);
    EXPECT_EQ(FolderLabels(), Labels({"1 Token Certificates", "1 Token Public Keys", "1 Token Private Keys",
                                      "1 Token Secret Keys", "0 Token Data Objects", "0 Hardware Feature Objects"}));
    Menu(ID_MENU_FIND_SESSION_OBJECTS);
    EXPECT_EQ(FolderLabels(), Labels({"0 Session Certificates", "0 Session Public Keys", "0 Session Private Keys",
                                      "0 Session Secret Keys", "1 Session Data Objects", "0 Hardware Feature Objects"}));
    EXPECT_TRUE(ObjectNode(dataObject).IsOk());
    Click(ID_FIND_SESSION_OBJECTS);
    Menu(ID_MENU_FIND_TOKEN_OBJECTS);
    EXPECT_EQ(FolderLabels()[0], "1 Token Certificates");
    // The template carries CKA_TOKEN in these modes.
    // The last search's nine: five classes, three hardware feature types,
    // every object for other classes.
    const std::vector<wxString> all = Calls("C_FindObjectsInit(");
    ASSERT_GE(all.size(), 9u);
    const std::vector<wxString> inits(all.end() - 9, all.end());
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(inits[i].EndsWith("Count = 2)")) << inits[i];
    // The search for objects of other classes: {CKA_TOKEN} alone.
    EXPECT_TRUE(inits.back().EndsWith("Count = 1)")) << inits.back();
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
}

TEST_F(ObjectTest, SearchNeedsModuleAndCurrentSession)
{
    Click(ID_FIND_ALL_OBJECTS);
    EXPECT_EQ(prompts().Last(), "Warning: No pkcs#11 module loaded yet");
    StartWith(SoftHsmEnv::ModulePath());
    prompts().Clear();
    Menu(ID_MENU_FIND_ALL);
    EXPECT_EQ(prompts().Last(), "Warning: No session opened yet");
    OpenOn(slots[0], false);
    currentSessionChoice()->SetSelection(wxNOT_FOUND);
    prompts().Clear();
    Click(ID_FIND_TOKEN_OBJECTS);
    EXPECT_EQ(prompts().Last(), "Warning: You must set the current session first");
    EXPECT_FALSE((objectTree()->GetChildrenCount(objectRoot(), false) != 0));
}

TEST_F(ObjectTest, TypeAttributesFollowTheReadValues)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    const CK_OBJECT_HANDLE des3 = CreateSecretKey(true);
    ObjectModuleControl control;
    // SECONDARY_AUTH read TRUE adds AUTH_PIN_FLAGS; a WTLS certificate type
    // gives the WTLS list (and no CKA_ID, so no links).
    const CK_BBOOL yes = CK_TRUE;
    control.attributeValue(CKA_SECONDARY_AUTH, &yes, 1);
    const CK_CERTIFICATE_TYPE wtls = CKC_WTLS;
    control.attributeValue(CKA_CERTIFICATE_TYPE, &wtls, sizeof(wtls));
    Click(ID_FIND_ALL_OBJECTS);

    const wxTreeItemId key = ObjectNode(privateKey);
    EXPECT_EQ(Children(key).size(), 37u);
    EXPECT_TRUE(Child(key, "AUTH_PIN_FLAGS = ").IsOk());
    const wxTreeItemId cert = ObjectNode(certificate);
    EXPECT_EQ(Children(cert).size(), 13u + 7u);
    EXPECT_TRUE(Child(cert, "CERTIFICATE_TYPE = CKC_WTLS").IsOk());
    EXPECT_FALSE(Child(cert, "ID =").IsOk());
    // DES3 keys have no VALUE_LEN node, AES keys have one.
    EXPECT_EQ(Children(ObjectNode(des3)).size(), 30u);
    EXPECT_FALSE(Child(ObjectNode(des3), "VALUE_LEN").IsOk());
    EXPECT_TRUE(Child(ObjectNode(secretKey), "VALUE_LEN = 16").IsOk());
}

TEST_F(ObjectTest, UnreadableTypeSkipsTheTypeAttributes)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    ObjectModuleControl control;
    // Every read of CKA_KEY_TYPE and CKA_CERTIFICATE_TYPE fails.
    control.attributeLength(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_TYPE_INVALID);
    control.attributeLength(CKA_CERTIFICATE_TYPE, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_TYPE_INVALID);
    Click(ID_FIND_ALL_OBJECTS);

    EXPECT_EQ(Children(ObjectNode(certificate)).size(), 13u);
    EXPECT_TRUE(Child(ObjectNode(certificate), "CERTIFICATE_TYPE = #CKR_ATTRIBUTE_TYPE_INVALID#").IsOk());
    EXPECT_EQ(Children(ObjectNode(publicKey)).size(), 22u);
    EXPECT_EQ(Children(ObjectNode(privateKey)).size(), 28u);
    EXPECT_EQ(Children(ObjectNode(secretKey)).size(), 30u);
    // No CKA_ID kept: no link search (five classes, three hardware feature
    // types, every object for other classes).
    EXPECT_EQ(Calls("C_FindObjectsInit(").size(), 9u);
}

TEST_F(ObjectTest, SelectionFillsTheValueField)
{
    StartToken();
    CreateStandardObjects();
    Click(ID_FIND_ALL_OBJECTS);

    struct Case
    {
        const char* name;
        wxTreeItemId node;
        wxString value;
    };
    const wxTreeItemId cert = ObjectNode(certificate);
    const std::vector<wxTreeItemId> certChildren = Children(cert);
    const Case cases[] = {
        {"object node", ObjectNode(publicKey), HexText(publicKey) + " (rsa public)"},
        {"label", Child(ObjectNode(privateKey), "LABEL ="), "rsa private"},
        {"sensitive value", Child(ObjectNode(privateKey), "PRIVATE_EXPONENT ="), ""},
        {"data value", Child(ObjectNode(dataObject), "VALUE ="), "DEADBEEF"},
        {"link", certChildren.back(), HexText(privateKey)},
        {"key type", Child(ObjectNode(publicKey), "KEY_TYPE ="), "RSA"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.node.IsOk());
        objectsPage()->valueText->ChangeValue("stale");
        SelectNode(c.node);
        EXPECT_EQ(ValueField(), c.value);
    }
    // A folder leaves the field as the selection change emptied it.
    SelectNode(FolderAt(1));
    EXPECT_EQ(ValueField(), "");
}

TEST_F(ObjectTest, LongValueIsCutInTheLineButWholeInTheField)
{
    StartToken();
    certificate = CreateCertificate({0x05}, "big", 4096);
    Click(ID_FIND_ALL_OBJECTS);
    const wxTreeItemId value = Child(ObjectNode(certificate), "VALUE = ");
    ASSERT_TRUE(value.IsOk());
    const std::vector<CK_BYTE> der = ReadBack(certificate, CKA_VALUE);
    ASSERT_GT(der.size() * 2 + 8, 2047u);
    EXPECT_EQ(Label(value).length(), 2047u);
    SelectNode(value);
    EXPECT_EQ(ValueField().length(), der.size() * 2);
    EXPECT_TRUE(("VALUE = " + ValueField()).StartsWith(Label(value)));
}

// An attribute node reads its value back from its line only where the line
// ends with the whole value; otherwise (cut, a curve name after it, no value)
// it keeps the value itself.
TEST_F(ObjectTest, AttributeValueIsReadFromTheLineOnlyWhereTheLineHoldsItWhole)
{
    const wxString longValue(wxT('A'), 3000);
    const struct
    {
        wxString line;
        wxString value;
    } cases[] = {
        {"LABEL = my key", "my key"},
        {"LABEL = a = b", "a = b"},
        {"ID = ", ""},
        {"EC_PARAMS = 06082A8648CE3D030107 (P-256)", "06082A8648CE3D030107"},
        {"VALUE = " + longValue.Left(2047 - 8), longValue},
        {"VALUE = #CKR_ATTRIBUTE_SENSITIVE#", ""},
    };
    wxTreeCtrl* tree = objectTree();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        auto* data = CObjectAttrItemData::ForLine(1, 2, CKA_LABEL, c.line, c.value, false);
        tree->AppendItem(objectRoot(), c.line, -1, -1, data);
        EXPECT_EQ(data->Value(*tree), c.value);
        data->SetValue("new");
        tree->SetItemText(data->GetId(), "LABEL = other");
        EXPECT_EQ(data->Value(*tree), "new");
    }
    tree->DeleteChildren(objectRoot());
}

TEST_F(ObjectTest, ActivatingALinkSelectsAndExpandsTheKey)
{
    StartToken();
    CreateStandardObjects();
    Click(ID_FIND_ALL_OBJECTS);
    const std::vector<wxTreeItemId> certChildren = Children(ObjectNode(certificate));

    struct Case
    {
        const char* name;
        wxTreeItemId link;
        CK_OBJECT_HANDLE key;
    };
    for (const Case& c : {Case{"public", certChildren[23], publicKey}, Case{"private", certChildren[24], privateKey}})
    {
        SCOPED_TRACE(c.name);
        const wxTreeItemId keyNode = ObjectNode(c.key);
        objectTree()->Collapse(keyNode);
        SelectNode(c.link);
        Activate(c.link);
        EXPECT_EQ(objectTree()->GetSelection(), keyNode);
        EXPECT_TRUE(objectTree()->IsExpanded(keyNode));
        EXPECT_EQ(ValueField(), HexText(c.key) + " (rsa " + c.name + ")");
    }
    // Another node: the toolkit's default, the selection stays.
    const wxTreeItemId label = Child(ObjectNode(dataObject), "LABEL");
    SelectNode(label);
    Activate(label);
    EXPECT_EQ(objectTree()->GetSelection(), label);
}

TEST_F(ObjectTest, FailedSearchesBecomeErrorNodes)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    TestModuleControl control;
    control.fail("C_FindObjectsInit", CKR_SESSION_HANDLE_INVALID);
    Click(ID_FIND_ALL_OBJECTS);
    const wxString error = "#Error on FindObjectInit (CKR_SESSION_HANDLE_INVALID)#";
    const std::vector<wxString> labels = FolderLabels();
    ASSERT_EQ(labels.size(), 6u);
    EXPECT_EQ(labels[0], "0 Certificates (0 in token, 0 in session)");
    EXPECT_EQ(labels[5], "0 Hardware Feature Objects");
    for (int i = 0; i < 5; ++i)
    {
        const std::vector<wxTreeItemId> children = Children(FolderAt(i));
        ASSERT_EQ(children.size(), 1u) << i;
        EXPECT_EQ(Label(children[0]), error);
        EXPECT_EQ(objectTree()->GetItemImage(children[0]), 1);
        EXPECT_EQ(Data(children[0]), nullptr);
    }
    // One per hardware feature type searched.
    const std::vector<wxTreeItemId> hw = Children(FolderAt(5));
    ASSERT_EQ(hw.size(), 3u);
    EXPECT_EQ(Label(hw[2]), error);
    // No search began, none is ended.
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), 0u);
    SelectNode(Children(FolderAt(0))[0]);
    EXPECT_EQ(ValueField(), error);
}

TEST_F(ObjectTest, FailedFindKeepsWhatWasFoundAndEndsTheSearch)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    const CK_OBJECT_HANDLE second = CreateCertificate({0x09}, "second");
    ObjectModuleControl control;
    // The certificate search finds the first certificate, then fails.
    control.failAfter("C_FindObjects", 1, CKR_DEVICE_ERROR);
    Click(ID_FIND_ALL_OBJECTS);
    const std::vector<wxTreeItemId> children = Children(FolderAt(0));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(Label(children[1]), "#Error on FindObject (CKR_DEVICE_ERROR)#");
    EXPECT_EQ(FolderLabels()[0], "1 Certificates (1 in token, 0 in session)");
    EXPECT_TRUE(ObjectNode(certificate).IsOk() != ObjectNode(second).IsOk());
    // Every later search still works: the failed one was ended.
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), Calls("C_FindObjectsInit(").size());
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(Label(Children(FolderAt(i))[0]).Left(6), "#Error") << i;
}

TEST_F(ObjectTest, FailedLinkSearchIsABoldErrorAndIsEnded)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    ObjectModuleControl control;
    // The certificate search uses two C_FindObjects calls; the link searches' fail.
    control.failAfter("C_FindObjects", 2, CKR_DEVICE_ERROR);
    Click(ID_FIND_ALL_OBJECTS);
    const std::vector<wxTreeItemId> children = Children(ObjectNode(certificate));
    ASSERT_EQ(children.size(), 25u);
    EXPECT_EQ(Label(children[23]), "#Error (CKR_DEVICE_ERROR) on FindObject while looking for associated public key#");
    EXPECT_EQ(Label(children[24]), "#Error (CKR_DEVICE_ERROR) on FindObject while looking for associated private key#");
    for (const wxTreeItemId& error : {children[23], children[24]})
    {
        EXPECT_TRUE(objectTree()->IsBold(error));
        EXPECT_EQ(objectTree()->GetItemImage(error), 1);
        EXPECT_EQ(Data(error), nullptr);
    }
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), Calls("C_FindObjectsInit(").size());
}

// A module that answers more handles than were asked for, or the invalid
// handle 0, and never runs out: each search stops at the first such answer
// with an error line that names the fault, keeps what it found before, and is
// ended. Believed, the answers listed phantom objects without end.
TEST_F(ObjectTest, FindAnswerOfMoreHandlesThanAskedOrOfHandleZeroStopsTheSearch)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    ObjectModuleControl control;
    // Should the answers be believed, the search is cancelled after 50 objects.
    Browser().SetProgressDelay(std::chrono::milliseconds(0));
    Browser().progressObserver = [](CSearchProgress& progress) {
        if (progress.Found() > 50)
            progress.Cancel();
    };
    const struct
    {
        const char* name;
        CK_ULONG count;
        CK_OBJECT_HANDLE handle;
        const char* problem;
    } cases[] = {
        {"six handles of 0", 6, CK_INVALID_HANDLE, "module returned 6 handles for 1 asked"},
        {"two handles of an object", 2, certificate, "module returned 2 handles for 1 asked"},
        {"the invalid handle", 1, CK_INVALID_HANDLE, "module returned the invalid handle 0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The certificate search finds the certificate; every later call lies.
        control.findCountAfter(1, c.count, c.handle);
        log->Clear();
        Click(ID_FIND_ALL_OBJECTS);
        ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
        EXPECT_EQ(FolderLabels(), Labels({"1 Certificates (1 in token, 0 in session)",
                                          "0 Public Keys (0 in token, 0 in session)",
                                          "0 Private Keys (0 in token, 0 in session)",
                                          "0 Secret Keys (0 in token, 0 in session)",
                                          "0 Data Objects (0 in token, 0 in session)", "0 Hardware Feature Objects"}));
        ASSERT_EQ(FolderLabels().size(), 6u);
        const wxString error = wxString("#Error on FindObject (") + c.problem + ")#";
        for (int i = 0; i < 6; ++i)
        {
            SCOPED_TRACE(i);
            std::vector<wxString> expected(i == 5 ? 3 : 1, error);
            if (i == 0)
                expected.insert(expected.begin(), HexText(certificate) + " (certificate)");
            std::vector<wxString> shown;
            for (const wxTreeItemId& child : Children(FolderAt(i)))
                shown.push_back(Label(child));
            EXPECT_EQ(shown, expected);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(objectTree()->GetItemImage(Children(FolderAt(i)).back()), 1);
            EXPECT_TRUE(objectTree()->IsExpanded(FolderAt(i)));
        }
        // The certificate's key searches meet the same answers.
        ASSERT_TRUE(ObjectNode(certificate).IsOk());
        const std::vector<wxTreeItemId> lines = Children(ObjectNode(certificate));
        ASSERT_EQ(lines.size(), 25u);
        for (const char* which : {"public", "private"})
        {
            const wxTreeItemId line = lines[which[1] == 'u' ? 23 : 24];
            EXPECT_EQ(Label(line), wxString("#Error (") + c.problem +
                                       ") on FindObject while looking for associated " + which + " key#");
            EXPECT_TRUE(objectTree()->IsBold(line));
        }
        // Every search that began was ended (the one for other classes too).
        EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), 11u);
        EXPECT_EQ(Calls("C_FindObjectsInit(").size(), 11u);
    }
}

// A search the module refuses (SoftHSM2 while a signature is under way in the
// session) shows as a failure in every folder: each folder opens on its error
// lines instead of passing for an empty one.
TEST_F(ObjectTest, SearchRefusedDuringAnOperationOpensEveryFolderOnItsError)
{
    StartToken();
    CreateKeyPair({0x01, 0x02}, &publicKey, &privateKey);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(Functions()->C_SignInit(session, &mechanism, privateKey), CKR_OK);
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(FolderLabels(), Labels({"0 Certificates (0 in token, 0 in session)",
                                      "0 Public Keys (0 in token, 0 in session)",
                                      "0 Private Keys (0 in token, 0 in session)",
                                      "0 Secret Keys (0 in token, 0 in session)",
                                      "0 Data Objects (0 in token, 0 in session)", "0 Hardware Feature Objects"}));
    ASSERT_EQ(FolderLabels().size(), 6u);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const std::vector<wxTreeItemId> children = Children(FolderAt(i));
        ASSERT_EQ(children.size(), i == 5 ? 3u : 1u);
        for (const wxTreeItemId& child : children)
        {
            EXPECT_EQ(Label(child), "#Error on FindObjectInit (CKR_OPERATION_ACTIVE)#");
            EXPECT_EQ(objectTree()->GetItemImage(child), 1);
        }
        EXPECT_TRUE(objectTree()->IsExpanded(FolderAt(i)));
    }

    // The operation ended, the keys are listed and the folders stay closed.
    CK_BYTE data[] = {'d', 'a', 't', 'a'};
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    ASSERT_EQ(Functions()->C_Sign(session, data, sizeof data, signature, &length), CKR_OK);
    Click(ID_FIND_ALL_OBJECTS);
    EXPECT_EQ(FolderLabels()[1], "1 Public Keys (1 in token, 0 in session)");
    EXPECT_EQ(FolderLabels()[2], "1 Private Keys (1 in token, 0 in session)");
    ASSERT_EQ(FolderLabels().size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(objectTree()->IsExpanded(FolderAt(i))) << i;
}

// The end of a search fails: an error line says so where the search listed,
// the module's refusal of the searches after it too.
TEST_F(ObjectTest, FailedEndOfASearchIsAnErrorLine)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    ObjectModuleControl control;
    const wxString active = "#Error (CKR_OPERATION_ACTIVE) on FindObjectInit while looking for associated ";

    // The certificate search's end fails: the module keeps that search active.
    control.failOnce("C_FindObjectsFinal", 0, CKR_DEVICE_ERROR);
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    const std::vector<wxTreeItemId> found = Children(FolderAt(0));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(Label(found[0]), HexText(certificate) + " (certificate)");
    EXPECT_EQ(Label(found[1]), "#Error on FindObjectFinal (CKR_DEVICE_ERROR)#");
    EXPECT_EQ(objectTree()->GetItemImage(found[1]), 1);
    EXPECT_EQ(FolderLabels()[0], "1 Certificates (1 in token, 0 in session)");
    EXPECT_TRUE(objectTree()->IsExpanded(FolderAt(0)));
    std::vector<wxTreeItemId> lines = Children(ObjectNode(certificate));
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(Label(lines[23]), active + "public key#");
    EXPECT_EQ(Label(lines[24]), active + "private key#");
    EXPECT_EQ(Label(Children(FolderAt(1))[0]), "#Error on FindObjectInit (CKR_OPERATION_ACTIVE)#");
    ASSERT_EQ(Functions()->C_FindObjectsFinal(session), CKR_OK);

    // The end of the public key's link search fails (token objects: the links
    // are searched for, the keys being listed only after them).
    control.failOnce("C_FindObjectsFinal", 1, CKR_DEVICE_ERROR);
    Click(ID_FIND_TOKEN_OBJECTS);
    lines = Children(ObjectNode(certificate));
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(Label(lines[23]), HexText(publicKey));
    EXPECT_EQ(Label(lines[24]), "#Error (CKR_DEVICE_ERROR) on FindObjectFinal while looking for associated public key#");
    EXPECT_TRUE(objectTree()->IsBold(lines[24]));
    EXPECT_EQ(Label(lines[25]), active + "private key#");
    ASSERT_EQ(Functions()->C_FindObjectsFinal(session), CKR_OK);
}

TEST_F(ObjectTest, TreeGoesWithTheSessionThatListedIt)
{
    const char* cases[] = {"close current", "close all of its slot", "finalize", "unload"};
    StartToken();
    CreateStandardObjects();
    for (const std::string name : cases)
    {
        SCOPED_TRACE(name);
        if (!moduleInitialized())
        {
            if (!IsModuleLoaded())
                LoadModule(SoftHsmEnv::ModulePath());
            InitializeModule(nullptr);
        }
        if (currentSessionChoice()->GetCount() == 0)
        {
            session = OpenOn(slots[0], true);
        }
        // A second session stays open: only the listing session's end matters.
        const CK_SESSION_HANDLE other = OpenOn(slots[0], false);
        currentSessionChoice()->SetSelection(0);
        Select(ID_CURRENT_SESSION, 0);
        Click(ID_FIND_ALL_OBJECTS);
        ASSERT_TRUE((objectTree()->GetChildrenCount(objectRoot(), false) != 0));
        SelectNode(Children(FolderAt(0)).empty() ? FolderAt(0) : Children(FolderAt(0))[0]);
        if (name == "close current")
        {
            // Closing another session leaves the tree.
            currentSessionChoice()->SetSelection(1);
            Click(ID_CLOSE_SESSION);
            ASSERT_TRUE((objectTree()->GetChildrenCount(objectRoot(), false) != 0));
            currentSessionChoice()->SetSelection(0);
        }
        (void)other;
        prompts().Clear();
        if (name == "close current")
        {
            Click(ID_CLOSE_SESSION);
        }
        else if (name == "close all of its slot")
        {
            SelectSlot(slots[0]);
            Menu(ID_MENU_CLOSE_ALL_SESSIONS);
        }
        else
        {
            Menu(name == "finalize" ? ID_FINALIZE : ID_UNLOAD);
        }
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
        EXPECT_FALSE((objectTree()->GetChildrenCount(objectRoot(), false) != 0));
        EXPECT_EQ(ValueField(), "");
        EXPECT_FALSE(objectTree()->GetSelection().IsOk() &&
                     objectTree()->GetSelection() != objectRoot());
        // Deleting now finds nothing listed.
        Click(ID_DELETE_OBJECT);
        EXPECT_EQ(prompts().Last(), IsModuleLoaded()
                                        ? "Warning: The Objects list have not been populated yet"
                                        : "Warning: No pkcs#11 module loaded yet");
        prompts().Clear();
    }
}

TEST_F(ObjectTest, TreeGoesWhenTheTokenOfItsSessionIsRemoved)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    Click(ID_FIND_ALL_OBJECTS);
    const auto slotEvent = [this](CK_SLOT_ID slot) {
        auto event = wxCommandEvent(EVT_SLOT_CHANGE, static_cast<int>(slot));
        event.SetExtraLong(static_cast<long>(slot));
        frame->ProcessWindowEvent(event);
    };
    // An event on the slot whose session still answers leaves the tree; the
    // slot tree is still updated.
    log->Clear();
    slotEvent(slots[0]);
    EXPECT_TRUE((objectTree()->GetChildrenCount(objectRoot(), false) != 0));
    EXPECT_EQ(Calls("C_GetSlotInfo(").size(), 1u);
    // The token is gone: its sessions no longer answer.
    TestModuleControl control;
    control.fail("C_GetSessionInfo", CKR_DEVICE_REMOVED);
    slotEvent(slots[0] + 1000);
    EXPECT_TRUE((objectTree()->GetChildrenCount(objectRoot(), false) != 0));
    slotEvent(slots[0]);
    EXPECT_FALSE((objectTree()->GetChildrenCount(objectRoot(), false) != 0));
}

TEST_F(ObjectTest, ProgressWindowCancelStopsTheSearch)
{
    StartToken();
    CreateStandardObjects();
    certificate = CreateCertificate({0x07}, "another");
    Browser().SetProgressDelay(std::chrono::milliseconds(0));
    int shown = 0;
    wxString first, text;
    Browser().progressObserver = [&](CSearchProgress& progress) {
        ++shown;
        ASSERT_NE(progress.Window(), nullptr);
        EXPECT_TRUE(progress.Window()->IsShown());
        text = CSearchProgress::Text(progress.Found());
        if (first.empty())
            first = text;
        // The window comes before any object is found; Cancel once one is.
        if (progress.Found() == 0)
            return;
        // The Cancel button as a click reaches it.
        wxWindow* cancel = progress.Window()->FindWindow(wxID_CANCEL);
        ASSERT_NE(cancel, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(cancel);
        cancel->ProcessWindowEvent(click);
    };
    Click(ID_FIND_ALL_OBJECTS);
    EXPECT_EQ(first, "Searching objects: 0 found");
    EXPECT_GE(shown, 2);
    EXPECT_EQ(text, "Searching objects: 1 found");
    // Stopped after the first certificate; its folder counts it truly.
    EXPECT_EQ(FolderLabels(), Labels({"1 Certificates (1 in token, 0 in session)"}));
    EXPECT_EQ(Children(FolderAt(0)).size(), 1u);
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), 1u);
    EXPECT_EQ(Calls("C_FindObjects(").size(), 1u);
    // The next search runs to its end.
    Browser().progressObserver = nullptr;
    Click(ID_FIND_ALL_OBJECTS);
    EXPECT_EQ(FolderLabels().size(), 6u);
    EXPECT_EQ(FolderLabels()[0], "2 Certificates (2 in token, 0 in session)");
}

TEST_F(ObjectTest, TrustModuleListsItsCertificatesWithoutLinks)
{
    Menu(ID_DISABLE_WAIT_THREAD);
    StartTrustModule();
    if (HasFatalFailure())
        return;
    log->Clear();
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();

    const std::vector<wxTreeItemId> certificates = Children(FolderAt(0));
    ASSERT_GT(certificates.size(), 50u);
    const wxString count = wxString::Format("%d", static_cast<int>(certificates.size()));
    EXPECT_EQ(FolderLabels()[0], count + " Certificates (" + count + " in token, 0 in session)");
    EXPECT_EQ(FolderLabels()[1], "0 Public Keys (0 in token, 0 in session)");
    for (const wxTreeItemId& node : certificates)
    {
        // 13 common and 10 X.509 attributes, no links (no keys).
        EXPECT_EQ(Children(node).size(), 23u) << Label(node);
        for (const wxTreeItemId& line : Children(node))
            EXPECT_LE(Label(line).length(), 2047u);
    }
    EXPECT_TRUE(Child(certificates[0], "COPYABLE = #CKR_ATTRIBUTE_TYPE_INVALID#").IsOk());
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), Calls("C_FindObjectsInit(").size());
}

// A search whose C_FindObjects never returns: the progress window still comes,
// and its Cancel asks whether to abandon the module; No waits on, Yes gives the
// module up and the search ends.
TEST_F(ObjectTest, CancelDuringACallThatNeverReturnsAbandonsTheModule)
{
    TestModule tm;
    ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    Browser().SetProgressDelay(std::chrono::milliseconds(100));
    // The certificate search's first answer comes; its second never does.
    ASSERT_EQ(tm.delayAfter("C_FindObjects", 1, KTM_DELAY_FOREVER), 1);
    int cancels = 0;
    wxString shownText;
    std::chrono::steady_clock::time_point cancelled;
    double secondsToQuestion = 0;
    Browser().progressObserver = [&](CSearchProgress& progress) {
        ASSERT_NE(progress.Window(), nullptr);
        shownText = progress.Window()->GetChildren()[0]->GetLabel();
        if (!progress.Cancelled() && cancels < 2)
        {
            // No the first time (the search goes on), Yes the second.
            prompts().yesNoAnswers.push_back(cancels == 1);
            progress.Cancel();
            if (cancels++ == 0)
                cancelled = std::chrono::steady_clock::now();
            else
                secondsToQuestion =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
        }
    };
    log->Clear();
    Click(ID_FIND_ALL_OBJECTS);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(shownText, CSearchProgress::Text(1));
    // The call was given time to end by itself before the question came.
    EXPECT_GE(secondsToQuestion, 1.9);
    ASSERT_EQ(prompts().questions.size(), 2u);
    EXPECT_TRUE(prompts().questions[0].text.StartsWith("The module has not returned from C_FindObjects for "))
        << prompts().questions[0].text;
    EXPECT_TRUE(prompts().questions[1].text.EndsWith("Abandon the module?"));
    EXPECT_FALSE(Calls("C_FindObjects abandoned: ").empty());
    // Nothing more reached the module: the other folders were not searched.
    EXPECT_EQ(Calls("C_FindObjectsInit(").size(), 1u);

    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(IsModuleLoaded());
    EXPECT_EQ(objectTree()->GetChildrenCount(objectRoot(), false), 0u);
    EXPECT_EQ(Status(0), "No Pkcs#11 module loaded");
    // The abandoned call fails (SoftHSM2 would write into the buffers of the
    // search, which has ended) and leaves the module before the next test.
    tm.fail("C_FindObjects", CKR_DEVICE_ERROR);
    tm.delayAfter("C_FindObjects", 1, 0);
    wxMilliSleep(300);
    tm.fail("C_FindObjects", CKR_OK);
}

// The objects are read in runs of calls on the module's thread: a call that
// never returns inside a run (an object's attribute read, not the run's first
// call) is the one the question and the log name.
TEST_F(ObjectTest, CallThatNeverReturnsInsideARunIsTheOneNamed)
{
    TestModule tm;
    ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    Browser().SetProgressDelay(std::chrono::milliseconds(100));
    // The first certificate's type is read; the read of its lengths never ends.
    ASSERT_EQ(tm.delayAfter("C_GetAttributeValue", 1, KTM_DELAY_FOREVER), 1);
    Browser().progressObserver = [&](CSearchProgress& progress) {
        if (!progress.Cancelled())
        {
            prompts().yesNoAnswers.push_back(true);
            progress.Cancel();
        }
    };
    log->Clear();
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_TRUE(prompts().questions[0].text.StartsWith("The module has not returned from C_GetAttributeValue for "))
        << prompts().questions[0].text;
    EXPECT_EQ(Calls("C_GetAttributeValue abandoned: ").size(), 1u);
    EXPECT_TRUE(Calls("C_FindObjects abandoned: ").empty());
    // The run's records up to the hung call reached the log, in order, and
    // nothing after it.
    EXPECT_EQ(Calls("C_FindObjects(").size(), 1u);
    EXPECT_EQ(Calls("C_GetAttributeValue(").size(), 2u);
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(IsModuleLoaded());
    EXPECT_EQ(objectTree()->GetChildrenCount(objectRoot(), false), 0u);

    tm.fail("C_GetAttributeValue", CKR_DEVICE_ERROR);
    tm.delayAfter("C_GetAttributeValue", 1, 0);
    wxMilliSleep(300);
    tm.fail("C_GetAttributeValue", CKR_OK);
}
