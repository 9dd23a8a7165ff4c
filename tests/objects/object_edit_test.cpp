// Editing attribute values in place, deleting one object and deleting all,
// against SoftHSM2, the test module and the read-only trust token.
#include "ObjectFixture.h"

#include "core/LoadedModule.h"
#include "cryptoki/InitArgs.h"
#include "sessions/SessionData.h"
#include "objects/ObjectBrowser.h"
#include "objects/ObjectItemData.h"
#include "objects/ObjectsPage.h"
#include "common/Ids.h"

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/treectrl.h>

namespace {

// Expected texts, compared whole with what prompts().Last() returns. The "Warning: " prefix
// matters: the edit table tells a text refused before the module was asked from one the module
// refused ("Error: ...") by how the message starts.
const wxString boolWarning = "Warning: Invalid value for this boolean attribute.\nPlease type \"TRUE\" or \"FALSE\"";
const wxString oddWarning = "Warning: This attribute's value must contain an even number of hexadecimal characters";
const wxString hexWarning = "Warning: Invalid hexadecimal characters in attribute's value";

} // namespace

// The cases run in order on one token and build on each other: "label case only" changes the "new
// label" written just before it, and the two refused ID texts expect the 0A 1B that "ID with
// blanks" stored. Moving or removing a case changes what later ones must expect.
TEST_F(ObjectTest, AttributeEditsReachTheModule)
{
    StartToken();
    CreateStandardObjects();
    Click(ID_FIND_ALL_OBJECTS);

    // One edit and its outcome. line finds the node in the tree while type names the attribute
    // read back from the module, so the two must mean the same attribute.
    struct Case
    {
        const char* name;
        CK_OBJECT_HANDLE object;
        const char* line;       // the attribute node's label prefix
        wxString typed;
        wxString message;       // "" when the write succeeds
        CK_ATTRIBUTE_TYPE type;
        std::vector<CK_BYTE> stored;   // the module's value afterwards
    };
    // Built with FromUTF8 so that the text does not depend on the locale. Its 9 characters are
    // stored as 11 bytes, since each accented letter takes two (C3 A9).
    const wxString utf8Label = wxString::FromUTF8("cl\xc3\xa9 priv\xc3\xa9");
    // SIGN and PRIVATE both hold one byte but are edited differently. "yes" on SIGN gets the
    // boolean warning; on PRIVATE it is taken as hexadecimal and fails for its three characters,
    // while "00" passes the text checks and is refused by the module. "0G" has an even length, so
    // it gets past that check and fails on its digit.
    const Case cases[] = {
        {"label", privateKey, "LABEL = ", "new label", "", CKA_LABEL, {'n', 'e', 'w', ' ', 'l', 'a', 'b', 'e', 'l'}},
        {"label case only", privateKey, "LABEL = ", "New Label", "", CKA_LABEL,
         {'N', 'e', 'w', ' ', 'L', 'a', 'b', 'e', 'l'}},
        {"non-ASCII label", privateKey, "LABEL = ", utf8Label, "", CKA_LABEL,
         {'c', 'l', 0xC3, 0xA9, ' ', 'p', 'r', 'i', 'v', 0xC3, 0xA9}},
        // A case-only change of a text attribute reaches the module (which refuses this one).
        {"application case only", dataObject, "APPLICATION = ", "Keystead",
         "Error: Error CKR_ATTRIBUTE_READ_ONLY occured while setting object attributes", CKA_APPLICATION,
         {'k', 'e', 'y', 's', 't', 'e', 'a', 'd'}},
        {"false on SIGN", privateKey, "SIGN = ", "false", "", CKA_SIGN, {0}},
        {"true on SIGN", privateKey, "SIGN = ", "true", "", CKA_SIGN, {1}},
        {"yes on SIGN", privateKey, "SIGN = ", "yes", boolWarning, CKA_SIGN, {1}},
        {"yes on PRIVATE", privateKey, "PRIVATE = ", "yes", oddWarning, CKA_PRIVATE, {1}},
        {"00 on PRIVATE", privateKey, "PRIVATE = ", "00",
         "Error: Error CKR_ATTRIBUTE_READ_ONLY occured while setting object attributes", CKA_PRIVATE, {1}},
        {"ID with blanks", publicKey, "ID = ", "0A 1b", "", CKA_ID, {0x0A, 0x1B}},
        {"bad digit", publicKey, "ID = ", "0G", hexWarning, CKA_ID, {0x0A, 0x1B}},
        {"empty ID", publicKey, "ID = ", "", hexWarning, CKA_ID, {0x0A, 0x1B}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The prefix ends before the value, so it still finds the node after earlier cases have
        // changed the value. A missing node ends the whole test, as the later cases build on this
        // one.
        const wxTreeItemId node = Child(ObjectNode(c.object), c.line);
        ASSERT_TRUE(node.IsOk());
        // The value field follows the selection, so the node must be selected before the field can
        // be compared with this attribute's value.
        SelectNode(node);
        const wxString before = Label(node);
        auto* data = dynamic_cast<CObjectAttrItemData*>(Data(node));
        ASSERT_NE(data, nullptr);
        const wxString valueBefore = data->Value(*objectTree());
        prompts().Clear();
        log->Clear();

        // The edit box offers the value alone.
        EXPECT_EQ(EditNode(node, c.typed), valueBefore);
        EXPECT_EQ(prompts().Last(), c.message);
        if (c.message.empty())
        {
            // After a successful write the tree shows the text as typed, not reformatted: "0A 1b"
            // stays "ID = 0A 1b" although the module holds the bytes 0A 1B.
            EXPECT_EQ(Label(node), c.line + c.typed);
            EXPECT_EQ(data->Value(*objectTree()), c.typed);
            EXPECT_EQ(ValueField(), c.typed);
        }
        else
        {
            // After a refusal the node's label, its item data and the value field must all go back
            // to the old value; one left behind would show a value the module does not hold.
            EXPECT_EQ(Label(node), before);
            EXPECT_EQ(data->Value(*objectTree()), valueBefore);
            EXPECT_EQ(ValueField(), valueBefore);
            // A refused text never reaches the module.
            if (!c.message.StartsWith("Error"))
            {
                EXPECT_TRUE(Calls("C_SetAttributeValue(").empty());
            }
        }
        // Read through the function list and not from the tree, so a tree that changed without a
        // write, or a write the tree did not report, is caught in both outcomes.
        EXPECT_EQ(ReadBack(c.object, c.type), c.stored);
    }
}

// Counterpart of the test above: edits that must leave both the tree and the module as they were,
// either silently or with a warning.
TEST_F(ObjectTest, EditsThatChangeNothing)
{
    StartToken();
    CreateStandardObjects();
    Click(ID_FIND_ALL_OBJECTS);
    const wxTreeItemId object = ObjectNode(publicKey);
    const wxString handle = Label(object);

    // The object handle: a different text is refused, a change of case accepted as unchanged.
    EditNode(object, "0x00000999");
    EXPECT_EQ(prompts().Last(), "Warning: The modification of an object handle is not allowed");
    EXPECT_EQ(Label(object), handle);
    prompts().Clear();
    // The handle is shown with upper-case hexadecimal digits, so the lower-case text differs only
    // when the handle contains a letter; either way it must count as unchanged.
    EditNode(object, handle.Lower());
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(Label(object), handle);

    // Unchanged values and cancelled edits restore the line without a module call.
    log->Clear();
    // The log was cleared just before, so the check for C_SetAttributeValue further down covers
    // the three edits in between: same value in another case, cancelled, and identical.
    const wxTreeItemId sign = Child(ObjectNode(privateKey), "SIGN = ");
    EditNode(sign, "true");
    // "true" equals the current TRUE, so the line returns to its own spelling. In the table test
    // the same text follows a "false", is a real change, and stays as typed.
    EXPECT_EQ(Label(sign), "SIGN = TRUE");
    const wxTreeItemId label = Child(ObjectNode(privateKey), "LABEL = ");
    EditNode(label, "other", true);
    EXPECT_EQ(Label(label), "LABEL = rsa private");
    const wxTreeItemId id = Child(object, "ID = ");
    EditNode(id, "0102");
    EXPECT_EQ(Label(id), "ID = 0102");
    EXPECT_TRUE(Calls("C_SetAttributeValue(").empty());
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();

    // A link is no attribute.
    const wxTreeItemId link = Children(ObjectNode(certificate)).back();
    EditNode(link, "0x00000001");
    EXPECT_EQ(prompts().Last(), "Warning: Modification not allowed for this attribute");
    EXPECT_EQ(Label(link), HexText(privateKey));

    // Folders cannot be edited.
    EXPECT_EQ(EditNode(FolderAt(0), "x"), "(no edit)");
    EXPECT_EQ(Label(FolderAt(0)), "1 Certificates (1 in token, 0 in session)");
}

TEST_F(ObjectTest, UpdateButtonStaysDisabled)
{
    StartToken();
    Click(ID_FIND_ALL_OBJECTS);
    auto* update = wxDynamicCast(Control(ID_UPDATE_ATTRIBUTE_VALUE), wxButton);
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->IsEnabled());
    // Labels are taken after Find All and the log is cleared after that, so any difference or
    // record below can only come from the click on the button.
    const std::vector<wxString> folders = FolderLabels();
    log->Clear();
    Click(ID_UPDATE_ATTRIBUTE_VALUE);
    EXPECT_EQ(FolderLabels(), folders);
    EXPECT_TRUE(log->Records().empty());
    EXPECT_TRUE(prompts().messages.empty());
}

// Walks through the delete command's cases in order: nothing listed, nothing selected, a folder
// selected, an object selected, and an attribute selected. The button and the menu entry are both
// used and must behave alike.
TEST_F(ObjectTest, DeleteOneObject)
{
    StartToken();
    CreateStandardObjects();
    // Nothing listed yet.
    Click(ID_DELETE_OBJECT);
    EXPECT_EQ(prompts().Last(), "Warning: The Objects list have not been populated yet");
    Click(ID_FIND_ALL_OBJECTS);
    prompts().Clear();
    objectTree()->UnselectAll();
    Menu(ID_MENU_DELETE);
    EXPECT_EQ(prompts().Last(), "Warning: No object selected");
    // A folder is a valid tree selection but has no object behind it, so it must be answered like
    // an empty selection.
    SelectNode(FolderAt(2));
    Click(ID_DELETE_OBJECT);
    EXPECT_EQ(prompts().Last(), "Warning: No object selected");

    // The session data object.
    SelectNode(ObjectNode(dataObject));
    // This also empties the recorded questions, so the count of one asserted further down shows
    // that deleting the data object by its own node asked nothing.
    prompts().Clear();
    Click(ID_DELETE_OBJECT);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_FALSE(ObjectNode(dataObject).IsOk());
    EXPECT_EQ(FolderLabels()[4], "0 Data Objects (0 in token, 0 in session)");
    EXPECT_EQ(CountObjects(CKO_DATA), 0);
    EXPECT_EQ(ValueField(), "");

    // An attribute of the token secret key: the question first; No keeps it.
    const wxTreeItemId value = Child(ObjectNode(secretKey), "LABEL");
    SelectNode(value);
    // The answers are set before the click because the question is answered while the click is
    // being handled.
    prompts().yesNoAnswers = {false};
    Click(ID_DELETE_OBJECT);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Warning");
    EXPECT_EQ(prompts().questions[0].text,
              "You have selected an object property.\nDo you wan to delete the associated object?");
    EXPECT_EQ(prompts().questions[0].icon, static_cast<long>(wxICON_EXCLAMATION));
    EXPECT_TRUE(ObjectNode(secretKey).IsOk());
    EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 1);
    // Since "No" kept the object, its attribute is still selected and the second click needs no
    // new selection.
    prompts().yesNoAnswers = {true};
    Click(ID_DELETE_OBJECT);
    EXPECT_FALSE(ObjectNode(secretKey).IsOk());
    EXPECT_EQ(FolderLabels()[3], "0 Secret Keys (0 in token, 0 in session)");
    EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 0);
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_OBJECTS);
}

TEST_F(ObjectTest, DeleteRefusedByTheModule)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    CreateStandardObjects();
    Click(ID_FIND_ALL_OBJECTS);
    TestModuleControl control;
    // The failure stays in force for both clicks below. Destroying always fails here, so whatever
    // leaves the tree does so by the user's answer alone.
    control.fail("C_DestroyObject", CKR_FUNCTION_FAILED);
    const wxString question =
        "Error CKR_FUNCTION_FAILED occured while destroying the object.\n"
        "Do you want to remove the object from the list anyway";

    // The object node itself is selected, not an attribute, so the only question to come is the
    // one about the module's error.
    SelectNode(ObjectNode(publicKey));
    prompts().yesNoAnswers = {false};
    Click(ID_DELETE_OBJECT);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Error");
    EXPECT_EQ(prompts().questions[0].text, question);
    EXPECT_TRUE(ObjectNode(publicKey).IsOk());
    EXPECT_EQ(FolderLabels()[1], "1 Public Keys (1 in token, 0 in session)");

    // Yes removes it from the list only: one call each time.
    prompts().yesNoAnswers = {true};
    Click(ID_DELETE_OBJECT);
    EXPECT_FALSE(ObjectNode(publicKey).IsOk());
    EXPECT_EQ(FolderLabels()[1], "0 Public Keys (0 in token, 0 in session)");
    // Two clicks give two calls: the second click asks the module again before offering to remove
    // the node, and no click retries by itself.
    EXPECT_EQ(control.callCount("C_DestroyObject"), 2);
    // Counted by a search in the module: the key still exists there although its node and its
    // place in the folder's count are gone.
    EXPECT_EQ(CountObjects(CKO_PUBLIC_KEY), 1);
    // The link under the certificate now finds nothing: the toolkit's default.
    const wxTreeItemId link = Children(ObjectNode(certificate))[23];
    SelectNode(link);
    Activate(link);
    EXPECT_EQ(objectTree()->GetSelection(), link);
}

TEST_F(ObjectTest, DeleteAllAsksFirstAndEmptiesTheFolders)
{
    StartToken();
    CreateStandardObjects();
    Click(ID_FIND_ALL_OBJECTS);
    // Puts a value into the value field, so that the check for an empty field after the deletion
    // has something to prove.
    SelectNode(Child(ObjectNode(dataObject), "VALUE"));

    // "No" (the default) destroys nothing.
    prompts().yesNoAnswers = {false};
    Click(ID_DELETE_ALL_OBJECTS);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].caption, "Delete All Objects");
    EXPECT_EQ(prompts().questions[0].text, "Do you want to destroy the 5 objects listed?\nThis cannot be undone.");
    // Tested as a bit because the style combines several flags; the comparison would fail if it
    // asked for the exact value.
    EXPECT_TRUE(prompts().questions[0].icon & wxNO_DEFAULT);
    EXPECT_EQ(CountObjects(CKO_CERTIFICATE), 1);
    EXPECT_EQ(FolderLabels()[0], "1 Certificates (1 in token, 0 in session)");

    prompts().yesNoAnswers = {true};
    Menu(ID_MENU_DELETE_ALL);
    // The folders themselves stay, with their counts at zero. The last label has no token and
    // session counts, so its form differs from the other five.
    EXPECT_EQ(FolderLabels(), std::vector<wxString>({"0 Certificates (0 in token, 0 in session)",
                                                     "0 Public Keys (0 in token, 0 in session)",
                                                     "0 Private Keys (0 in token, 0 in session)",
                                                     "0 Secret Keys (0 in token, 0 in session)",
                                                     "0 Data Objects (0 in token, 0 in session)",
                                                     "0 Hardware Feature Objects"}));
    // Checks the module as well as the tree, since empty folders alone do not prove that the
    // objects were destroyed.
    for (CK_OBJECT_CLASS cls : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_SECRET_KEY, CKO_DATA})
        EXPECT_EQ(CountObjects(cls), 0) << cls;
    EXPECT_EQ(ValueField(), "");

    // Nothing left to destroy: no question, no call.
    log->Clear();
    // Drops the two questions asked above; without this the check for no question would fail on
    // them.
    prompts().Clear();
    Click(ID_DELETE_ALL_OBJECTS);
    EXPECT_TRUE(prompts().questions.empty());
    EXPECT_TRUE(Calls("C_DestroyObject(").empty());
}

// Shows the order of destruction: the folder is emptied from its last node backwards, and a "No"
// after an error ends the whole run, not just that folder.
TEST_F(ObjectTest, DeleteAllStopsWhereTheUserSaysNo)
{
    StartToken(KEYSTEAD_TEST_MODULE);
    const CK_OBJECT_HANDLE first = CreateCertificate({0x01}, "first");
    const CK_OBJECT_HANDLE second = CreateCertificate({0x02}, "second");
    const CK_OBJECT_HANDLE third = CreateCertificate({0x03}, "third");
    dataObject = CreateDataObject();
    Click(ID_FIND_ALL_OBJECTS);
    const std::vector<wxTreeItemId> certificates = Children(FolderAt(0));
    ASSERT_EQ(certificates.size(), 3u);
    // The handles come from the tree's order, as the module may list the certificates in another
    // order than they were created. That is why first, second and third are not used for the
    // checks.
    const CK_OBJECT_HANDLE last = Data(certificates[2])->handle;
    const CK_OBJECT_HANDLE middle = Data(certificates[1])->handle;

    // The last certificate goes, the middle one fails and the user stops.
    ObjectModuleControl control;
    // One call succeeds and the next fails: the last certificate is destroyed, the middle one
    // gives CKR_GENERAL_ERROR.
    control.failAfter("C_DestroyObject", 1, CKR_GENERAL_ERROR);
    // The first answer accepts destroying the 4 objects (three certificates and the data object);
    // the second declines to go on after the error.
    prompts().yesNoAnswers = {true, false};
    Click(ID_DELETE_ALL_OBJECTS);
    ASSERT_EQ(prompts().questions.size(), 2u);
    EXPECT_EQ(prompts().questions[0].text, "Do you want to destroy the 4 objects listed?\nThis cannot be undone.");
    EXPECT_EQ(prompts().questions[1].caption, "Error");
    EXPECT_EQ(prompts().questions[1].icon, static_cast<long>(wxICON_ERROR));
    EXPECT_EQ(prompts().questions[1].text, "Error CKR_GENERAL_ERROR occured while deleting object " + HexText(middle) +
                                               " on the Certificates folder.\nDo you want to continue and remove the "
                                               "object from the list?");
    EXPECT_FALSE(ObjectNode(last).IsOk());
    EXPECT_TRUE(ObjectNode(middle).IsOk());
    EXPECT_EQ(Children(FolderAt(0)).size(), 2u);
    EXPECT_EQ(FolderLabels()[0], "2 Certificates (2 in token, 0 in session)");
    // No other folder is touched.
    EXPECT_TRUE(ObjectNode(dataObject).IsOk());
    EXPECT_EQ(FolderLabels()[4], "1 Data Objects (0 in token, 1 in session)");
    // One successful and one failed call. A third would mean that the run went on after the user's
    // "No".
    EXPECT_EQ(control.callCount("C_DestroyObject"), 2);
    (void)first;
    (void)second;
    (void)third;
}

TEST_F(ObjectTest, TrustTokenRefusesChanges)
{
    const char* path = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(path);
    wxTreeItemIdValue cookie;
    // The session is opened on the selected slot, so a slot must be selected before the button is
    // clicked.
    slotTree()->SelectItem(slotTree()->GetFirstChild(slotRoot(), cookie));
    Click(ID_OPEN_RO_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    Click(ID_FIND_ALL_OBJECTS);
    const wxTreeItemId folder = FolderAt(0);
    const size_t count = Children(folder).size();
    ASSERT_GT(count, 0u);
    const wxTreeItemId first = Children(folder)[0];
    prompts().Clear();

    // Label edit: read-only.
    const wxTreeItemId label = Child(first, "LABEL = ");
    const wxString before = Label(label);
    EditNode(label, "mine");
    EXPECT_EQ(prompts().Last(), "Error: Error CKR_ATTRIBUTE_READ_ONLY occured while setting object attributes");
    EXPECT_EQ(Label(label), before);

    // Delete: write-protected; No keeps the node, Yes removes it from the list.
    SelectNode(first);
    log->Clear();
    // Both answers are queued at once: the first deletion takes "No", the second "Yes".
    prompts().yesNoAnswers = {false, true};
    Click(ID_DELETE_OBJECT);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].text, "Error CKR_TOKEN_WRITE_PROTECTED occured while destroying the object.\n"
                                           "Do you want to remove the object from the list anyway");
    EXPECT_EQ(Children(folder).size(), count);
    SelectNode(first);
    Click(ID_DELETE_OBJECT);
    EXPECT_EQ(Children(folder).size(), count - 1);
    // The same number is expected twice in the label because the certificates listed here are all
    // token objects.
    const wxString left = wxString::Format("%d", static_cast<int>(count - 1));
    EXPECT_EQ(FolderLabels()[0], left + " Certificates (" + left + " in token, 0 in session)");
    // The log was cleared after the label edit, so these are the two deletions: the module is
    // asked again even though it refused the first time.
    EXPECT_EQ(Calls("C_DestroyObject(").size(), 2u);
}

TEST_F(ObjectTest, NssSoftTokenListsItsObjects)
{
    const std::string softokn = NssSoftokenPath();
    if (softokn.empty())
        GTEST_SKIP() << "libsoftokn3.so is not installed";
    const std::string db = MakeTempDir("keystead-nss");
    StartNssToken(softokn, db);
    // A fatal assertion inside StartNssToken only leaves that helper, so the test has to stop here
    // itself or it would go on without a usable session.
    if (HasFatalFailure())
        return;
    secretKey = CreateSecretKey();
    dataObject = CreateDataObject();
    Click(ID_FIND_ALL_OBJECTS);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    const std::vector<wxString> labels = FolderLabels();
    ASSERT_EQ(labels.size(), 6u);
    EXPECT_EQ(labels[3], "1 Secret Keys (1 in token, 0 in session)");
    EXPECT_EQ(labels[4], "1 Data Objects (0 in token, 1 in session)");
    EXPECT_TRUE(Child(ObjectNode(secretKey), "VALUE_LEN = 16").IsOk());
    // A session can have only one search active, so each one begun must be ended; a search left
    // open would make the next C_FindObjectsInit fail.
    EXPECT_EQ(Calls("C_FindObjectsFinal(").size(), Calls("C_FindObjectsInit(").size());
    // The module is finalized before its database directory is removed, so that it is no longer
    // using the files there.
    Menu(ID_FINALIZE);
    RemoveTree(db);
}
