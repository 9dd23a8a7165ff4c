// Find All reads an object's attributes with a few calls for the whole list
// and matches certificates with their keys among the keys it listed: the tree
// must be the one that reading each attribute with its own two calls and
// searching for each certificate's keys gives, on every module and with the
// module's faults; and the calls per object stay at three.
#include "ObjectFixture.h"

#include "core/LoadedModule.h"

#include "cryptoki/InitArgs.h"
#include "objects/ObjectBrowser.h"
#include "objects/ObjectItemData.h"
#include "objects/SearchProgress.h"
#include "common/Ids.h"
#include "sessions/SessionData.h"

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/treectrl.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every node below the root, depth first: its depth, text, icon, boldness and
// what its item data says.
void DumpNodes(wxTreeCtrl* tree, const wxTreeItemId& parent, int depth, std::vector<std::string>& out)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId node = tree->GetFirstChild(parent, cookie); node.IsOk();
         node = tree->GetNextChild(parent, cookie))
    {
        std::ostringstream line;
        line << depth << ' ' << tree->GetItemText(node).utf8_string() << " [" << tree->GetItemImage(node)
             << (tree->IsBold(node) ? " bold" : "");
        if (auto* data = dynamic_cast<CObjectsListItemData*>(tree->GetItemData(node)))
        {
            line << " kind " << data->kind << " handle " << data->handle << " link " << data->isLink << " token "
                 << data->isToken << " error " << data->hasError;
            if (auto* attribute = dynamic_cast<CObjectAttrItemData*>(data))
                line << " type " << attribute->attributeType;
        }
        line << ']';
        out.push_back(line.str());
        DumpNodes(tree, node, depth + 1, out);
    }
}

long CountOf(const std::vector<wxString>& records)
{
    return static_cast<long>(records.size());
}

} // namespace

class ObjectBatchTest : public ObjectTest
{
protected:
    std::vector<std::string> Tree() const
    {
        std::vector<std::string> lines;
        DumpNodes(Browser().Tree(), Browser().Root(), 0, lines);
        return lines;
    }

    // Find All batched, then read one attribute at a time with link searches:
    // both trees, and the batched search's transcript.
    void CompareSearches(const std::string& what)
    {
        log->Clear();
        Browser().SetBatchedReads(true);
        Click(ID_FIND_ALL_OBJECTS);
        ASSERT_TRUE(prompts().messages.empty()) << what << ": " << prompts().Last();
        batched = Tree();
        batchedRecords = log->Records();
        Browser().SetBatchedReads(false);
        Click(ID_FIND_ALL_OBJECTS);
        ASSERT_TRUE(prompts().messages.empty()) << what << ": " << prompts().Last();
        const std::vector<std::string> oneAtATime = Tree();
        Browser().SetBatchedReads(true);
        ASSERT_GT(batched.size(), 6u) << what;
        EXPECT_EQ(batched, oneAtATime) << what;
    }

    long BatchedCalls(const wxString& prefix, const wxString& part = wxString()) const
    {
        long count = 0;
        for (const wxString& record : batchedRecords)
            count += record.StartsWith(prefix) && record.Contains(part);
        return count;
    }

    // A second key pair (EC P-256, session objects, no certificate), a
    // certificate without keys, a DES3 key and a token data object, beside the
    // standard objects.
    int CreateManyObjects()
    {
        CreateStandardObjects();
        CK_MECHANISM mechanism = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        CK_BBOOL yes = CK_TRUE;
        CK_BYTE id[] = {0x0E, 0xC0};
        CK_ATTRIBUTE publicTemplate[] = {{CKA_EC_PARAMS, p256, sizeof(p256)}, {CKA_ID, id, sizeof(id)},
                                         {CKA_VERIFY, &yes, 1}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_ID, id, sizeof(id)}, {CKA_SIGN, &yes, 1}, {CKA_SENSITIVE, &yes, 1}};
        CK_OBJECT_HANDLE ecPublic = CK_INVALID_HANDLE, ecPrivate = CK_INVALID_HANDLE;
        EXPECT_EQ(Functions()->C_GenerateKeyPair(session, &mechanism, publicTemplate, 3, privateTemplate, 3,
                                                 &ecPublic, &ecPrivate),
                  CKR_OK);
        CreateCertificate({0x0A, 0x0B}, "no key");
        CreateSecretKey(true);
        CreateDataObject(true);
        // A second RSA key pair: its private key's marked values take the
        // codes learnt with the first.
        CK_OBJECT_HANDLE morePublic = CK_INVALID_HANDLE;
        CreateKeyPair({0x03}, &morePublic, &secondPrivateKey);
        return 12;
    }

    CK_OBJECT_HANDLE secondPrivateKey = CK_INVALID_HANDLE;
    std::vector<std::string> batched;
    std::vector<wxString> batchedRecords;
};

// On SoftHSM2, with the test module's faults in front of it: each fault is set
// for both searches; the tree stays the same.
TEST_F(ObjectBatchTest, BatchedReadsGiveTheTreeOfReadsOneAtATime)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    const int objects = CreateManyObjects();
    ObjectModuleControl control;
    const CK_BBOOL yes = CK_TRUE;
    const CK_CERTIFICATE_TYPE wtls = CKC_WTLS;
    const CK_BYTE shortKeyType[2] = {0x03, 0x00};
    struct Case
    {
        const char* what;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"no fault", [] {}},
        {"an attribute the module cannot give (marked)",
         [&] { control.attributeLength(CKA_SUBJECT, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_SENSITIVE); }},
        {"a length that cannot be allocated", [&] { control.attributeLength(CKA_LABEL, ~CK_ULONG(0) - 1, CKR_OK); }},
        {"a length shorter than the value", [&] { control.attributeLength(CKA_VALUE, 2, CKR_OK); }},
        {"a length of zero", [&] { control.attributeLength(CKA_ID, 0, CKR_OK); }},
        {"an error code with no attribute marked",
         [&] { control.attributeLength(CKA_LABEL, 4, CKR_ATTRIBUTE_SENSITIVE); }},
        {"a general error for one attribute", [&] { control.attributeLength(CKA_MODIFIABLE, 1, CKR_DEVICE_ERROR); }},
        {"values that choose other lists",
         [&] {
             control.attributeValue(CKA_SECONDARY_AUTH, &yes, 1);
             control.attributeValue(CKA_CERTIFICATE_TYPE, &wtls, sizeof(wtls));
         }},
        {"a type value of the wrong length", [&] { control.attributeValue(CKA_KEY_TYPE, shortKeyType, 2); }},
        {"unreadable types",
         [&] {
             control.attributeLength(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_TYPE_INVALID);
             control.attributeLength(CKA_CERTIFICATE_TYPE, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_TYPE_INVALID);
         }},
    };
    for (const Case& c : cases)
    {
        control.Reset();
        c.fault();
        CompareSearches(c.what);
        if (std::string(c.what) == "no fault")
        {
            // Two calls per object (the lengths, with a certificate's or
            // key's deciding values, then the values) and no search for the
            // links; each certificate still links its keys. An attribute
            // marked unavailable beside another one is read by itself to
            // learn its code, once for its kind of object.
            long objectsSeen = 0, aloneReads = 0;
            for (int folder = 0; folder < 5; ++folder)
                for (const wxTreeItemId& node : Children(FolderAt(folder)))
                {
                    ++objectsSeen;
                    const CK_OBJECT_HANDLE handle = Data(node)->handle;
                    long unavailable = 0;
                    for (const wxTreeItemId& line : Children(node))
                        unavailable += Label(line).Contains(" = #CKR_ATTRIBUTE_");
                    const long calls =
                        BatchedCalls("C_GetAttributeValue(", wxString::Format("hObject = 0x%08lX", handle));
                    EXPECT_LE(calls, 2 + unavailable) << Label(node);
                    aloneReads += calls - 2;
                }
            EXPECT_EQ(objectsSeen, objects);
            // Two RSA private keys with six sensitive values each: only the
            // first is read value by value.
            EXPECT_GE(aloneReads, 6);
            EXPECT_EQ(BatchedCalls("C_GetAttributeValue(", wxString::Format("hObject = 0x%08lX", secondPrivateKey)),
                      2);
            EXPECT_TRUE(Child(ObjectNode(secondPrivateKey), "PRIVATE_EXPONENT = #CKR_ATTRIBUTE_SENSITIVE#").IsOk());
            // Five classes, three hardware feature types, every object for
            // other classes: no link search.
            EXPECT_EQ(BatchedCalls("C_FindObjectsInit("), 9);
            EXPECT_EQ(Label(Children(ObjectNode(certificate))[23]), wxString::Format("0x%08lX", publicKey));
            EXPECT_EQ(Label(Children(ObjectNode(certificate))[24]), wxString::Format("0x%08lX", privateKey));
        }
    }
    control.Reset();

    // A module that refuses a batch without marking an attribute is read one
    // attribute at a time for that object, and the log says so once a search.
    control.attributeLength(CKA_LABEL, 4, CKR_ATTRIBUTE_SENSITIVE);
    log->Clear();
    Click(ID_FIND_ALL_OBJECTS);
    const std::vector<wxString> notes = Calls("C_GetAttributeValue returned CKR_ATTRIBUTE_SENSITIVE without marking "
                                              "any attribute unavailable: the object's attributes are read one at a "
                                              "time");
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_TRUE(Child(ObjectNode(dataObject), "LABEL = #CKR_ATTRIBUTE_SENSITIVE#").IsOk());
    EXPECT_GT(CountOf(Calls("C_GetAttributeValue(")), 3 * objects);
}

// On the real modules that answer differently: NSS's soft token and the trust
// module (over a hundred certificates without keys).
TEST_F(ObjectBatchTest, NssAndTrustModuleTreesAreTheSame)
{
    const std::string softokn = NssSoftokenPath();
    ASSERT_FALSE(softokn.empty()) << "libsoftokn3.so is not installed";
    const std::string db = MakeTempDir("keystead-nss");
    StartNssToken(softokn, db);
    if (HasFatalFailure())
        return;
    // (NSS wants more of a certificate than the fixture gives: the links are
    // compared on SoftHSM2.)
    CreateKeyPair({0x01, 0x02}, &publicKey, &privateKey);
    secretKey = CreateSecretKey();
    dataObject = CreateDataObject();
    CompareSearches("NSS soft token");
    ASSERT_TRUE(ObjectNode(privateKey).IsOk());
    EXPECT_TRUE(Child(ObjectNode(secretKey), "VALUE_LEN = 16").IsOk());
    Menu(ID_FINALIZE);
    RemoveTree(db);

    Menu(ID_UNLOAD);
    StartTrustModule();
    if (HasFatalFailure())
        return;
    CompareSearches("trust module");
    EXPECT_GT(Children(FolderAt(0)).size(), 50u);
}

// The progress window comes half a second after the search starts, also while
// the searches of the first classes find nothing.
TEST_F(ObjectBatchTest, ProgressWindowComesBeforeAnyObjectIsFound)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    dataObject = CreateDataObject();
    ObjectModuleControl control;
    // Each class search takes 0.2 s: the data objects come after a second.
    ASSERT_NE(control.delay("C_FindObjectsInit", 0, 0.2), 0);
    int foundWhenShown = -1;
    Browser().progressObserver = [&](CSearchProgress& progress) {
        foundWhenShown = progress.Found();
        progress.Cancel();
    };
    Click(ID_FIND_ALL_OBJECTS);
    Browser().progressObserver = nullptr;
    control.Reset();
    EXPECT_EQ(foundWhenShown, 0);
    // Cancelled before the data objects' folder.
    EXPECT_LT(FolderLabels().size(), 5u);
    EXPECT_FALSE(ObjectNode(dataObject).IsOk());
}

// Cancel pressed while a slow call runs (a large token's search): the call
// ends by itself and the search stops, with no question about the module.
TEST_F(ObjectBatchTest, CancelDuringASlowCallStopsTheSearchWithoutAskingToAbandon)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    ObjectModuleControl control;
    ASSERT_NE(control.delay("C_FindObjectsInit", 0, 1.0), 0);
    Browser().SetProgressDelay(std::chrono::milliseconds(100));
    int turns = 0;
    Browser().progressObserver = [&](CSearchProgress& progress) {
        ++turns;
        progress.Cancel();
    };
    log->Clear();
    Click(ID_FIND_ALL_OBJECTS);
    Browser().progressObserver = nullptr;
    control.Reset();
    EXPECT_GT(turns, 0);
    EXPECT_TRUE(prompts().questions.empty()) << prompts().questions[0].text;
    EXPECT_TRUE(IsModuleLoaded());
    // The certificates' search began, ended at once, and no other followed.
    EXPECT_EQ(Calls("C_FindObjectsInit(").size(), 1u);
    EXPECT_EQ(Calls("C_FindObjects(").size(), 0u);
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), 1u);
    EXPECT_EQ(FolderLabels().size(), 1u);
}
