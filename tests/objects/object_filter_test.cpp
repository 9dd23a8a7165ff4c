// The "Filter :" field above the object tree: it keeps the objects whose node
// or lines contain the typed text, says in each folder how many show, and
// gives the whole tree back when emptied, without asking the module again.
#include "ObjectFixture.h"

#include "core/LogCapture.h"
#include "objects/ObjectItemData.h"
#include "objects/ObjectsPage.h"
#include "common/Ids.h"

#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// An AES key (token) with a label.
CK_OBJECT_HANDLE CreateLabelledKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const std::string& label)
{
    CK_MECHANISM mechanism = {CKM_AES_KEY_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG length = 16;
    std::string text = label;
    CK_ATTRIBUTE attributes[] = {{CKA_TOKEN, &yes, 1},
                                 {CKA_VALUE_LEN, &length, sizeof(length)},
                                 {CKA_LABEL, text.data(), static_cast<CK_ULONG>(text.size())}};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    EXPECT_EQ(f->C_GenerateKey(session, &mechanism, attributes, 3, &key), CKR_OK);
    return key;
}

} // namespace

class ObjectFilterTest : public ObjectTest
{
protected:
    void Filter(const wxString& text) { objectsPage()->filterText->SetValue(text); }

    // The tree as a user who opens every object reads it: folder labels,
    // object nodes and their lines, indented by depth.
    std::vector<wxString> Opened()
    {
        std::vector<wxString> lines;
        for (const wxTreeItemId& folder : Children(objectRoot()))
        {
            lines.push_back(Label(folder));
            for (const wxTreeItemId& node : Children(folder))
            {
                lines.push_back("  " + Label(node));
                objectTree()->Expand(node);
                for (const wxTreeItemId& line : Children(node))
                    lines.push_back("    " + Label(line));
            }
        }
        return lines;
    }

    // The objects the tree shows now, by handle, in order.
    std::vector<CK_OBJECT_HANDLE> Shown() const
    {
        std::vector<CK_OBJECT_HANDLE> handles;
        for (const wxTreeItemId& folder : Children(objectRoot()))
            for (const wxTreeItemId& node : Children(folder))
                if (const CObjectsListItemData* data = Data(node))
                    handles.push_back(data->handle);
        return handles;
    }

    // The handles of `all` that are among `wanted`, in the order of `all`.
    static std::vector<CK_OBJECT_HANDLE> Among(const std::vector<CK_OBJECT_HANDLE>& all,
                                               const std::vector<CK_OBJECT_HANDLE>& wanted)
    {
        std::vector<CK_OBJECT_HANDLE> kept;
        for (CK_OBJECT_HANDLE handle : all)
            if (std::find(wanted.begin(), wanted.end(), handle) != wanted.end())
                kept.push_back(handle);
        return kept;
    }
};

TEST_F(ObjectFilterTest, KeepsTheObjectsThatContainTheTextAndGivesTheTreeBackWithoutModuleCalls)
{
    StartToken();
    CreateStandardObjects();
    const CK_OBJECT_HANDLE alpha = CreateLabelledKey(Functions(), session, "Alpha key");
    const CK_OBJECT_HANDLE beta = CreateLabelledKey(Functions(), session, "beta key");
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    const std::vector<wxString> folders = FolderLabels();
    ASSERT_EQ(folders.size(), 6u);
    const std::vector<CK_OBJECT_HANDLE> all = Shown();
    ASSERT_EQ(all.size(), 7u);
    const std::vector<wxString> whole = Opened();

    LogCapture log;
    // Clicked into: the objects' texts are read beforehand, without module calls.
    wxFocusEvent focus(wxEVT_SET_FOCUS, objectsPage()->filterText->GetId());
    focus.SetEventObject(objectsPage()->filterText);
    objectsPage()->filterText->ProcessWindowEvent(focus);
    // By the node's label, an attribute's value or an attribute's name, case
    // ignored; the order of the objects is kept.
    const struct
    {
        wxString text;
        std::vector<CK_OBJECT_HANDLE> shown;
    } cases[] = {
        {"RSA PRIV", {privateKey}},
        {"deadbeef", {dataObject}},                        // the data object's VALUE line
        {"aes_key_gen", {secretKey, alpha, beta}},          // a KEY_GEN_MECHANISM line
        {"rsa", {publicKey, privateKey}},                   // node labels and mechanism names
        {"alpha", {alpha}},
        {"no object has this", {}},
    };
    for (const auto& filter : cases)
    {
        Filter(filter.text);
        EXPECT_EQ(Shown(), Among(all, filter.shown)) << filter.text;
    }
    EXPECT_TRUE(log.Records().empty()) << log.Transcript();

    // Each folder says how many of its objects show, after its own label.
    Filter("alpha");
    const std::vector<wxString> filtered = FolderLabels();
    ASSERT_EQ(filtered.size(), 6u);
    EXPECT_EQ(filtered[0], folders[0] + " (0 of 1 shown)");
    EXPECT_EQ(filtered[3], folders[3] + " (1 of 3 shown)");
    // An object put back reads as before once opened.
    Filter("e");
    EXPECT_EQ(Opened(), [&] {
        std::vector<wxString> expected;
        std::vector<wxString> labels = FolderLabels();
        size_t folder = 0;
        for (const wxString& line : whole)
            expected.push_back(line.StartsWith(" ") ? line : labels[folder++]);
        return expected;
    }()) << "every object contains an e";

    // Emptied: the whole tree, folders and lines as the search left them.
    Filter("");
    EXPECT_EQ(Opened(), whole);
    EXPECT_EQ(Shown(), all);
    EXPECT_TRUE(log.Records().empty()) << log.Transcript();
}

TEST_F(ObjectFilterTest, SelectionEditsAndDeletionFollowTheFilter)
{
    StartToken();
    CreateStandardObjects();
    const CK_OBJECT_HANDLE alpha = CreateLabelledKey(Functions(), session, "Alpha key");
    const CK_OBJECT_HANDLE beta = CreateLabelledKey(Functions(), session, "beta key");
    Click(ID_FIND_ALL_OBJECTS);
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    const std::vector<CK_OBJECT_HANDLE> all = Shown();

    // The selected object filtered out: its value leaves the value field.
    ASSERT_TRUE(Child(ObjectNode(secretKey), "KEY_TYPE = ").IsOk());
    SelectNode(Child(ObjectNode(secretKey), "KEY_TYPE = "));
    EXPECT_FALSE(ValueField().empty());
    Filter("rsa");
    EXPECT_EQ(ValueField(), "");
    EXPECT_FALSE(objectTree()->GetSelection().IsOk());

    // An object put back without its lines gets them when selected: the
    // certificate's expiry needs its value.
    Filter("certificate");
    Filter("");
    ASSERT_TRUE(ObjectNode(certificate).IsOk());
    SelectNode(ObjectNode(certificate));
    EXPECT_TRUE(ValueField().Contains("\nNot After : ")) << ValueField();

    // A label edited under a filter is found by its new text.
    Filter("beta");
    EXPECT_EQ(Shown(), std::vector<CK_OBJECT_HANDLE>{beta});
    ASSERT_TRUE(ObjectNode(beta).IsOk());
    objectTree()->Expand(ObjectNode(beta));
    ASSERT_TRUE(Child(ObjectNode(beta), "LABEL = ").IsOk());
    EditNode(Child(ObjectNode(beta), "LABEL = "), "gamma key");
    ASSERT_TRUE(prompts().messages.empty()) << prompts().Last();
    Filter("gamma");
    EXPECT_EQ(Shown(), std::vector<CK_OBJECT_HANDLE>{beta});
    Filter("beta");
    EXPECT_TRUE(Shown().empty());

    // Delete All destroys the objects shown, and only those.
    Filter("alpha");
    prompts().yesNoAnswers = {true};
    Click(ID_DELETE_ALL_OBJECTS);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].text, "Do you want to destroy the 1 objects listed?\nThis cannot be undone.");
    EXPECT_EQ(ReadBack(alpha, CKA_CLASS).size(), 0u);
    EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 2);
    EXPECT_TRUE(FolderLabels()[3].EndsWith(" (0 of 2 shown)")) << FolderLabels()[3];

    // Delete on an object shown: gone from the tree and from the count.
    Filter("gamma");
    ASSERT_TRUE(ObjectNode(beta).IsOk());
    SelectNode(ObjectNode(beta));
    Click(ID_DELETE_OBJECT);
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 1);
    Filter("");
    EXPECT_EQ(Shown(), Among(all, {certificate, publicKey, privateKey, secretKey, dataObject}));
    EXPECT_TRUE(FolderLabels()[3].StartsWith("1 Secret Keys")) << FolderLabels()[3];
    EXPECT_FALSE(FolderLabels()[3].Contains("shown")) << FolderLabels()[3];

    // A new search keeps the filter.
    Filter("rsa");
    Click(ID_FIND_ALL_OBJECTS);
    EXPECT_EQ(Shown(), (std::vector<CK_OBJECT_HANDLE>{publicKey, privateKey}));
}
