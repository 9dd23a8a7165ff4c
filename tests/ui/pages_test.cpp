// The operation pages: their controls (labels, identifiers, kinds, initial
// state and order), the fixed choice lists, and the rows that the pages' own check
// boxes and attribute-type choice show and hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "creation/CertificatePage.h"
#include "creation/DataObjectPage.h"
#include "creation/EcKeyPage.h"
#include "creation/Pkcs12Page.h"
#include "creation/RsaKeyPage.h"
#include "creation/SecretKeyPage.h"
#include "creation/SetAttributePage.h"
#include "objects/ObjectsPage.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationPage.h"
#include "operations/RandomPage.h"
#include "sessions/SessionsPage.h"
#include "slots/SlotsPage.h"
#include "slots/TokensPage.h"
#include "common/Ids.h"

namespace {

// ---------------------------------------------------------------------------
// Walking a page

void CollectWindows(wxWindow* parent, std::vector<wxWindow*>& out)
{
    // Each child is stored before its own children, and wxWidgets keeps the child list in creation
    // order. The result is therefore a creation-order list for controls that sit directly on the
    // page, which is what the order check in the controls test depends on. Sorting or collecting
    // bottom-up here would break that check.
    for (wxWindow* child : parent->GetChildren())
    {
        out.push_back(child);
        CollectWindows(child, out);
    }
}

// Returns a snapshot of the descendants; the page itself is not in it. Hidden windows are included
// because nothing here filters on visibility, so the tests can find rows that start hidden. The
// list holds plain pointers and must not be used after the page is destroyed.
std::vector<wxWindow*> AllWindows(wxWindow* page)
{
    std::vector<wxWindow*> windows;
    CollectWindows(page, windows);
    return windows;
}

// Restricts label searches to the classes whose GetLabel is text the user reads. Text fields,
// combo boxes and trees are left out, so they have to be reached through ControlAfter instead.
bool IsLabelled(wxWindow* w)
{
    return dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxButton*>(w) ||
           dynamic_cast<wxStaticBox*>(w);
}

// The nth window (0-based) of the page that carries this label.
wxWindow* FindByLabel(wxWindow* page, const wxString& label, int nth = 0)
{
    // The order of the && operands matters: nth is decremented only when class and text both
    // match. With nth = 1 and two "CKA_ID :" labels, the first match compares 1 with 0, fails and
    // leaves nth at 0; the second compares 0 with 0 and is returned.
    for (wxWindow* w : AllWindows(page))
        if (IsLabelled(w) && w->GetLabel() == label && nth-- == 0)
            return w;
    // Reached when the page has nth or fewer matches. Callers either assert on the null or, in one
    // test, expect it as proof that a label is absent.
    return nullptr;
}

// Searches depth first in sizer order, which is the order of layout and may differ from the order
// of creation. Spacers have neither window nor sizer and are passed over, and a nested sizer
// without windows yields null, so the search goes on with its next sibling.
wxWindow* FirstWindowIn(wxSizer* sizer)
{
    for (wxSizerItem* item : sizer->GetChildren())
    {
        if (item->GetWindow())
            return item->GetWindow();
        if (item->GetSizer())
            if (wxWindow* w = FirstWindowIn(item->GetSizer()))
                return w;
    }
    return nullptr;
}

// Finds the sizer that draws the given box by walking down from the page's top sizer. It compares
// the box pointer and not the label, so two groups with the same text cannot be confused. A box
// sizer that belongs to another box is still searched, which finds groups nested inside groups.
wxStaticBoxSizer* BoxSizerOf(wxSizer* sizer, wxStaticBox* box)
{
    if (auto* boxSizer = dynamic_cast<wxStaticBoxSizer*>(sizer))
        if (boxSizer->GetStaticBox() == box)
            return boxSizer;
    for (wxSizerItem* item : sizer->GetChildren())
        if (item->GetSizer())
            if (wxStaticBoxSizer* found = BoxSizerOf(item->GetSizer(), box))
                return found;
    return nullptr;
}

// The control that a label stands for: the window placed right after the label in
// its sizer, or for a group the first window inside the group.
wxWindow* ControlAfter(wxWindow* page, wxWindow* label)
{
    // Accepting null lets a test pass the result of FindByLabel straight in; a missing label then
    // ends as a null control and a failed comparison, not a crash.
    if (!label)
        return nullptr;
    if (auto* box = dynamic_cast<wxStaticBox*>(label))
    {
        // The group's own control: its first window placed directly in it
        // (rows of a label and a field sit in sizers of their own).
        wxStaticBoxSizer* sizer = BoxSizerOf(page->GetSizer(), box);
        // Null here means that the box is not part of the page's sizer tree, so there is no group
        // content to look at.
        if (!sizer)
            return nullptr;
        // Direct windows come before nested ones. In the Objects table, "Objects List :" must lead
        // to the tree, although the filter field is listed as created before it; a plain
        // depth-first search could stop at the filter row.
        for (wxSizerItem* item : sizer->GetChildren())
            if (item->GetWindow())
                return item->GetWindow();
        // Falls back to the nested sizers when the group holds nothing but rows, and then returns
        // the first window of the first row that has one.
        return FirstWindowIn(sizer);
    }
    wxSizer* sizer = label->GetContainingSizer();
    if (!sizer)
        return nullptr;
    // Neighbours are taken from the sizer and not from the page's child list, because the layout
    // is what ties a label to its field on screen.
    const wxSizerItemList& items = sizer->GetChildren();
    for (auto it = items.begin(); it != items.end(); ++it)
        if ((*it)->GetWindow() == label)
        {
            // A label that is the last item gives null. So does a label followed by a spacer or a
            // nested sizer, because GetWindow is null for such items; the search does not skip
            // ahead to a later window, which would pair the label with the wrong control.
            ++it;
            return it != items.end() ? (*it)->GetWindow() : nullptr;
        }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Control kinds

enum class Kind
{
    Label,
    Group,
    Button,
    Check,
    CheckAfterLabel,  // check box without text, placed after its label
    Text,             // one-line, editable
    Password,         // one-line, editable, hides its characters
    Result,           // one-line, read-only, background colour fixed
    MultiLine,        // multi-line, wraps at any character, editable
    MultiLineResult,  // multi-line, wraps at any character, read-only, background colour fixed
    Choice,           // read-only combo box
    Tree,
};

// Controls that stand for themselves (their own label) versus fields found after a label.
bool FoundByOwnLabel(Kind kind)
{
    // Decides two things in the controls test: whether the labelled window is itself the control,
    // and whether the label's visibility must be compared separately. CheckAfterLabel is left out
    // although it is a check box, because its text sits in a separate label in front of it.
    return kind == Kind::Label || kind == Kind::Group || kind == Kind::Button || kind == Kind::Check;
}

::testing::AssertionResult HasKind(wxWindow* w, Kind kind)
{
    // Works in two stages. The switch settles the kinds that a class, or a class and one style,
    // can decide; the text kinds leave through the default branch and are told apart by their
    // styles below. The window must not be null, because the failure message reads its class name.
    auto* text = dynamic_cast<wxTextCtrl*>(w);
    auto fail = [&](const char* why) { return ::testing::AssertionFailure() << why << " (" << w->GetClassInfo()->GetClassName() << ")"; };
    switch (kind)
    {
    case Kind::Label:
        return dynamic_cast<wxStaticText*>(w) ? ::testing::AssertionSuccess() : fail("not a label");
    case Kind::Group:
        return dynamic_cast<wxStaticBox*>(w) ? ::testing::AssertionSuccess() : fail("not a group");
    case Kind::Button:
        return dynamic_cast<wxButton*>(w) ? ::testing::AssertionSuccess() : fail("not a button");
    case Kind::Check:
    case Kind::CheckAfterLabel:
        return dynamic_cast<wxCheckBox*>(w) ? ::testing::AssertionSuccess() : fail("not a check box");
    case Kind::Tree:
        return dynamic_cast<wxTreeCtrl*>(w) ? ::testing::AssertionSuccess() : fail("not a tree");
    case Kind::Choice:
    {
        auto* combo = dynamic_cast<wxComboBox*>(w);
        if (!combo)
            return fail("not a combo box");
        // An editable combo box has the same class, so the style has to be checked as well: a
        // Choice is meant for picking from the list, not for typing.
        return combo->HasFlag(wxCB_READONLY) ? ::testing::AssertionSuccess() : fail("combo box not read-only");
    }
    default:
        break;
    }
    if (!text)
        return fail("not a text field");
    const bool multi = text->HasFlag(wxTE_MULTILINE);
    // The five text kinds reduce to three independent properties: multi-line, read-only and
    // password. MultiLineResult, for example, gives wantMulti = true and wantReadOnly = true,
    // while Password gives false for both and is singled out by its own check below.
    const bool wantMulti = kind == Kind::MultiLine || kind == Kind::MultiLineResult;
    const bool wantReadOnly = kind == Kind::Result || kind == Kind::MultiLineResult;
    if (multi != wantMulti)
        return fail(multi ? "multi-line field where one line is expected" : "one-line field where multi-line is expected");
    if (multi && !text->HasFlag(wxTE_CHARWRAP))
        return fail("multi-line field does not wrap at any character");
    // Equality is the failing case because the two flags have opposite meanings. For a Result,
    // wantReadOnly is true, so an editable field gives true == true and fails; for a Text, a
    // read-only field gives false == false and fails.
    if (text->IsEditable() == wantReadOnly)
        return fail(wantReadOnly ? "field is editable" : "field is read-only");
    // Works in both directions: a Password field must hide its characters, and any other text kind
    // must not, so a PIN field listed as plain Text is reported too.
    if (text->HasFlag(wxTE_PASSWORD) != (kind == Kind::Password))
        return fail("password style wrong");
    // UseBgCol tells whether a background colour was set on the control itself, as opposed to one
    // it takes from the theme. The check is limited to the read-only kinds; editable fields may
    // have either.
    if (wantReadOnly && !text->UseBgCol())
        return fail("result field without an explicit background colour");
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Page tables

constexpr int kNoId = 0;  // control created with wxID_ANY

// Filled by position, so a row may stop after the last value that differs from the defaults. A
// later value needs all earlier ones spelled out: to reach nth, the second "CKA_ID :" row is
// written as kNoId, true, true, 1.
struct ControlRow
{
    const char* label;   // the control's own label, or the label (or group) it follows
    Kind kind;
    // With kNoId the test demands a negative identifier, as wxWidgets hands out for wxID_ANY. Any
    // other value must match exactly and also joins the set of fixed identifiers expected on the
    // page.
    int id = kNoId;
    // The control's own state right after construction, before any check box is clicked. For
    // fields found after a label it applies to the label as well.
    bool shown = true;
    bool enabled = true;
    int nth = 0;         // which of several equal labels
};

// The expected look of one freshly built page. The counts of empty labels and lines cover the
// windows that no label search can reach, so a filler or separator that is added or lost is still
// noticed.
struct PageTable
{
    const char* name;
    // Builds a new page under the given parent on each call. The parent window owns the result,
    // and the tests that loop over many pages destroy each one before building the next.
    std::function<wxWindow*(wxWindow*)> create;
    std::vector<ControlRow> controls;  // in creation order
    int emptyLabels;                    // labels with no text that fill grid cells
    int lines;                          // horizontal separators
};

// Turns a page class into a factory with one common signature, so that pages of unrelated types
// can be listed in the same table. It needs a Page constructor that can be called with just the
// parent window.
template <class Page>
std::function<wxWindow*(wxWindow*)> Make()
{
    return [](wxWindow* parent) -> wxWindow* { return new Page(parent); };
}

// A group label often appears in two rows: once as Group for the box itself and once with another
// kind for the control inside it. Repeated labels are told apart by nth, as with "CKA_DERIVE" on
// the Pkcs12 page, where 0 is the public key box and 1 the private key box.
const std::vector<PageTable>& PageTables()
{
    // Built once, on the first call. Rows must stay in creation order, since the test compares
    // positions. A control with a fixed identifier between 6999 and 7199 needs a row here, or the
    // identifier sets differ; one without may be left out, like the user type choice, which
    // another test checks through its member.
    static const std::vector<PageTable> tables = {
        {"Slots", Make<SlotsPage>(),
         {{"Slots List :", Kind::Group},
          {"Slots List :", Kind::Tree},
          {"Open Ro Session", Kind::Button, 7024},
          {"Open RW Session", Kind::Button, 7025},
          {"Close All Sessions", Kind::Button, 7026},
          {"Refresh List", Kind::Button, 7027}},
         0, 0},
        {"Tokens", Make<TokensPage>(),
         {{"Token Initialization :", Kind::Group},
          {"Slot ID :", Kind::Text},
          {"So PIN :", Kind::Password},
          {"SO PIN value is hex", Kind::Check},
          {"Token Label :", Kind::Text},
          {"Initialize Token", Kind::Button, 7028}},
         1, 0},
        {"Sessions", Make<SessionsPage>(),
         {{"Sessions List", Kind::Group},
          {"Sessions List", Kind::Tree},
          {"Current Session : ", Kind::Choice, 7029},
          {"Close", Kind::Button, 7030},
          {"Logout", Kind::Button, 7031},
          {"Refresh List", Kind::Button, 7032},
          {"Authentication :", Kind::Group},
          {"PIN :", Kind::Password},
          {"PIN value in hex", Kind::Check},
          {"Login", Kind::Button, 7033},
          {"Modification of the PIN", Kind::Group},
          {"Old PIN :", Kind::Password},
          {"New PIN :", Kind::Password},
          {"Change PIN", Kind::Button, 7034},
          {"Initializing normal user PIN", Kind::Group},
          {"New PIN : ", Kind::Password},
          {"Init PIN", Kind::Button, 7035}},
         1, 0},
        {"Objects", Make<ObjectsPage>(),
         {{"Objects List :", Kind::Group},
          {"Filter :", Kind::Text, 7111},
          {"Objects List :", Kind::Tree, 7036},
          {"Value :", Kind::Group},
          {"Update", Kind::Button, 7037, true, false},
          {"Delete All", Kind::Button, 7038},
          {"Delete", Kind::Button, 7039},
          {"Find Session Objects", Kind::Button, 7040},
          {"Find Token Objects", Kind::Button, 7041},
          {"Find All Objects", Kind::Button, 7042}},
         0, 0},
        {"RsaKey", Make<RsaKeyPage>(),
         {{"Modulus Bits :", Kind::Text},
          {"Public exponent (in hex) :", Kind::Text},
          {"Label :", Kind::Text},
          {"CKA_ID :", Kind::Text},
          {"Private Key Is Token", Kind::Check},
          {"Public Key Is Token", Kind::Check},
          {"Private Key has CKA_PRIVATE to false", Kind::Check},
          {"Private Key has CKA_DECRYPT to false", Kind::Check},
          {"Generate RSA Key Pair", Kind::Button, 7043},
          {"RSA Key Pair Generation Results :", Kind::Group},
          {"Modulus :", Kind::Result},
          {"CKA_ID :", Kind::Result, kNoId, true, true, 1},
          {"Public Key handle :", Kind::Result},
          {"Private Key Handle :", Kind::Result}},
         0, 1},
        {"SecretKey", Make<SecretKeyPage>(),
         {{"Label :", Kind::Text},
          {"ID :", Kind::Text},
          {"Key Byte Length :", Kind::Text, kNoId, false},
          {"Key Type :", Kind::Choice},
          {"Is Private", Kind::Check},
          {"In Token", Kind::Check},
          {"Mechanism :", Kind::Choice, 7044},
          {"Generate", Kind::Button, 7045},
          {"Generation Results :", Kind::Group},
          {"Generated Key Handle :", Kind::Result},
          {"CKA_VALUE_LEN :", Kind::Result, kNoId, false}},
         0, 1},
        {"Pkcs12", Make<Pkcs12Page>(),
         {{"Pfx file :", Kind::Result},
          {"Choose file", Kind::Button, 7046},
          {"Password :", Kind::Password},
          {"Import", Kind::Button, 7047},
          {"Label :", Kind::Text},
          {"Create public key", Kind::Check, 7048},
          {"Set public authorizations manually", Kind::Check, 7049, false},
          {"Public key authorizations :", Kind::Group, kNoId, false},
          {"CKA_VERIFY", Kind::Check, kNoId, false},
          {"CKA_VERIFY_RECOVER", Kind::Check, kNoId, false},
          {"CKA_PRIVATE", Kind::Check, kNoId, false},
          {"CKA_ENCRYPT", Kind::Check, kNoId, false},
          {"CKA_WRAP", Kind::Check, kNoId, false},
          {"CKA_DERIVE", Kind::Check, kNoId, false},
          {"Set private authorizations manually", Kind::Check, 7050},
          {"Private key authorizations :", Kind::Group, kNoId, false},
          {"CKA_SENSITIVE", Kind::Check, kNoId, false},
          {"CKA_EXTRACTABLE", Kind::Check, kNoId, false},
          {"CKA_DERIVE", Kind::Check, kNoId, false, true, 1},
          {"CKA_PRIVATE", Kind::Check, kNoId, false, true, 1},
          {"CKA_SIGN", Kind::Check, kNoId, false},
          {"CKA_SIGN_RECOVER", Kind::Check, kNoId, false},
          {"CKA_DECRYPT", Kind::Check, kNoId, false},
          {"CKA_UNWRAP", Kind::Check, kNoId, false},
          {"Import results :", Kind::Group},
          {"Private Key Handle :", Kind::Result},
          {"Certificat handle :", Kind::Result},
          {"Public Key Handle :", Kind::Text, kNoId, false}},
         1, 0},
        {"Certificate", Make<CertificatePage>(),
         {{"Label :", Kind::Text},
          {"CKA_ID :", Kind::Text},
          {"Subject :", Kind::Text},
          {"Issuer:", Kind::Text},
          {"Serial :", Kind::Text},
          {"Value :", Kind::Text},
          {"Load value from a file", Kind::Check, 7051},
          {"Construct certificate attributes from value", Kind::Check, 7052, false},
          {"In Token", Kind::Check},
          {"Create", Kind::Button, 7053},
          {"Import results :", Kind::Group},
          {"Certificate handle :", Kind::Result}},
         0, 1},
        {"DataObject", Make<DataObjectPage>(),
         {{"Label:", Kind::Text},
          {"Application: ", Kind::Text},
          {"Object ID: ", Kind::Text},
          {"Value: ", Kind::Text},
          {"Is Private", Kind::Check},
          {"Is Modifiable", Kind::Check},
          {"In Token", Kind::Check},
          {"Create", Kind::Button, 7054},
          {"Import Result :", Kind::Group},
          {"Data Object Handle :", Kind::Text}},
         0, 1},
        {"SetAttribute", Make<SetAttributePage>(),
         {{"Object Handle (hex) :", Kind::Text},
          {"Attribute Type :", Kind::Choice, 7055},
          {"Attribute Value :", Kind::Choice, 7056, false},
          {"Attribute Value :", Kind::Text, kNoId, true, true, 1},
          {"\nAttribute Value :\n\n\n\n\n\n\n\n\n\n\n\n\n\n", Kind::MultiLine, kNoId, false},
          {"Set Attribute Value", Kind::Button, 7057}},
         1, 0},
        {"KeyOperation", Make<KeyOperationPage>(),
         {{"Keu Handle (in Hex)  :", Kind::Text},
          {"Mechanism :", Kind::Choice},
          {"Operation :", Kind::Choice, 7058},
          {"Perform", Kind::Button, 7059},
          {"Multi-part :", Kind::CheckAfterLabel},
          {"Parameters:", Kind::Text},
          {"Input Data :", Kind::Group},
          {"Input Data :", Kind::MultiLine},
          {"Signature Data", Kind::Group},
          {"Signature Data", Kind::MultiLineResult}},
         4, 0},
        {"Digest", Make<DigestPage>(),
         {{"Input Data :", Kind::Group},
          {"Input Data :", Kind::MultiLine},
          {"Digest data as text ( it will be converted from UNICODE to UTF8)", Kind::Check},
          {"Mechanism :", Kind::Choice},
          {"Perform", Kind::Button, 7060},
          {"Digest Value :", Kind::Result}},
         0, 1},
        {"Random", Make<RandomPage>(),
         {{"Seed value :", Kind::Text},
          {"Seed Random", Kind::Button, 7061},
          {"Random Bytes Generation :", Kind::Group},
          {"Random length:", Kind::Text},
          {"Generate", Kind::Button, 7062},
          {"Save random bytes in file only", Kind::Check, 7063},
          {"Save to file", Kind::Button, 7064}},
         0, 1},
        {"EcKey", Make<EcKeyPage>(),
         {{"Curve :", Kind::Choice},
          {"Label :", Kind::Text},
          {"CKA_ID :", Kind::Text},
          {"Private Key Is Token", Kind::Check},
          {"Public Key Is Token", Kind::Check},
          {"Private Key has CKA_PRIVATE to false", Kind::Check},
          {"Generate EC Key Pair", Kind::Button, 7110},
          {"EC Key Pair Generation Results :", Kind::Group},
          {"Public point :", Kind::Result},
          {"CKA_ID :", Kind::Result, kNoId, true, true, 1},
          {"Public Key handle :", Kind::Result},
          {"Private Key Handle :", Kind::Result}},
         0, 1},
    };
    return tables;
}

// ---------------------------------------------------------------------------
// Fixture: a frame per test, the size of the main window

class PagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The frame is not shown by this fixture. The tests still work because IsShown reports a
        // child's own flag, whatever the state of its parents, and because sizers can compute
        // positions for a hidden frame.
        frame = new wxFrame(nullptr, wxID_ANY, "pages", wxDefaultPosition, wxSize(661, 552));
    }
    // Destroying the frame also destroys the pages still on it, so tests using Create do not clean
    // up. Top-level windows go through Destroy and not delete, because wxWidgets may put off their
    // deletion until pending events are handled.
    void TearDown() override { frame->Destroy(); }

    // Builds a page and gives it a real size and layout, so that tests can compare control
    // positions at once. The page belongs to the frame; the returned pointer is valid until the
    // frame is destroyed.
    template <class Page>
    Page* Create()
    {
        auto* page = new Page(frame);
        frame->SendSizeEvent();
        // The explicit size is needed because a wxFrame stretches its child to the client area
        // only while it has a single one. Several tests put two or more pages on the same frame,
        // and the later ones would otherwise keep their initial size.
        page->SetSize(frame->GetClientSize());
        // Places the controls for the size just set. Without this step, baselines such as the
        // button's y position could be read before the sizers have run.
        page->Layout();
        return page;
    }

    wxFrame* frame = nullptr;
};

// A click on a check box as the toolkit delivers it: the new state, then the event
// travelling up from the check box to the page.
void Click(wxCheckBox* box, bool checked)
{
    // SetValue changes the box without sending an event, so the page's handler would not run on
    // its own. The value has to be set first, so that a handler that reads the box and one that
    // reads the event see the same state.
    box->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(checked ? 1 : 0);
    box->HandleWindowEvent(event);
}

// The combo box counterpart of Click: SetSelection sends no event either, so one is built by hand.
// An index of wxNOT_FOUND clears the selection and still sends the event, which is how the edge
// case of a choice with nothing selected is produced.
void Choose(wxComboBox* choice, int index)
{
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->HandleWindowEvent(event);
}

// Copies the visible strings in list order, so that a whole list can be compared in one
// expectation and a failure prints both lists. An empty choice gives an empty vector.
std::vector<wxString> Entries(const wxComboBox* choice)
{
    std::vector<wxString> entries;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        entries.push_back(choice->GetString(i));
    return entries;
}

// ---------------------------------------------------------------------------
// Controls of every page

TEST_F(PagesTest, EveryPageHasItsControlsWithKindIdentifierStateAndOrder)
{
    for (const PageTable& table : PageTables())
    {
        SCOPED_TRACE(table.name);
        wxWindow* page = table.create(frame);
        EXPECT_TRUE(dynamic_cast<wxPanel*>(page));
        const std::vector<wxWindow*> all = AllWindows(page);
        // Gives a window's position in the page's creation order. A window that is not on the page
        // would get all.size(), one past the last valid index.
        auto creationIndex = [&](wxWindow* w) { return std::find(all.begin(), all.end(), w) - all.begin(); };

        std::set<int> expectedIds;
        // Starts below the first valid index, so that a control created first, at index 0, passes
        // the strict comparison.
        long previous = -1;
        for (const ControlRow& c : table.controls)
        {
            SCOPED_TRACE(std::string(c.label) + " #" + std::to_string(c.nth));
            // These assertions end the whole test when a label or its control is missing, because
            // the checks that follow use both pointers. The trace messages name the page and the
            // row that stopped it.
            wxWindow* labelWindow = FindByLabel(page, c.label, c.nth);
            ASSERT_NE(labelWindow, nullptr) << "label not found";
            wxWindow* control = FoundByOwnLabel(c.kind) ? labelWindow : ControlAfter(page, labelWindow);
            ASSERT_NE(control, nullptr) << "no control after the label";
            EXPECT_TRUE(HasKind(control, c.kind));
            // wxWidgets replaces wxID_ANY with an automatically chosen negative number, so the
            // exact value cannot be tested, only its sign.
            if (c.id == kNoId)
                EXPECT_LT(control->GetId(), 0) << "control has a fixed identifier " << control->GetId();
            else
            {
                EXPECT_EQ(control->GetId(), c.id);
                expectedIds.insert(c.id);
            }
            EXPECT_EQ(control->IsShown(), c.shown);
            if (!FoundByOwnLabel(c.kind))
            {
                // A field must appear and vanish together with its label; otherwise a hidden row
                // would leave a lone label or an unexplained field on the page.
                EXPECT_EQ(labelWindow->IsShown(), c.shown) << "label and control of a row differ";
            }
            // Looks at the control's own enabled flag and ignores its parents, so a disabled
            // container could not make every row look disabled. "Update" on the Objects page is
            // the one row in the tables that starts disabled.
            EXPECT_EQ(control->IsThisEnabled(), c.enabled);

            // Creation order follows the table (groups are created before their contents).
            const long index = creationIndex(control);
            // Strictly greater, so the same window cannot satisfy two successive rows. Windows
            // without a row may lie in between: only the relative order of the listed controls is
            // fixed, not their exact index. Creation order matters to users because wxWidgets
            // takes the default Tab order from it.
            EXPECT_GT(index, previous) << "created out of order";
            previous = index;
        }

        // Fixed identifiers: exactly those of the table, nothing else on the page.
        std::set<int> actualIds;
        int emptyLabels = 0, lines = 0;
        for (wxWindow* w : all)
        {
            // The range, both ends included, covers the fixed identifiers in the tables, 7024 to
            // 7111. Automatic identifiers are negative and the predefined wxID values end at 5999,
            // so neither gets into the set.
            if (w->GetId() >= 6999 && w->GetId() <= 7199)
                actualIds.insert(w->GetId());
            if (auto* label = dynamic_cast<wxStaticText*>(w))
                emptyLabels += label->GetLabel().empty() ? 1 : 0;
            if (dynamic_cast<wxStaticLine*>(w))
                ++lines;
            // All text fields start empty and all check boxes unchecked.
            if (auto* text = dynamic_cast<wxTextCtrl*>(w))
            {
                EXPECT_TRUE(text->GetValue().empty());
            }
            if (auto* check = dynamic_cast<wxCheckBox*>(w))
            {
                EXPECT_FALSE(check->GetValue()) << check->GetLabel();
            }
            // Controls are children of the page itself.
            EXPECT_EQ(w->GetParent(), page) << w->GetClassInfo()->GetClassName();
        }
        // Comparing whole sets also catches a control that has a fixed identifier but no row in
        // the table, which the loop over the rows cannot see.
        EXPECT_EQ(actualIds, expectedIds);
        EXPECT_EQ(emptyLabels, table.emptyLabels);
        EXPECT_EQ(lines, table.lines);
        // A child window is deleted at once, so each page is tested alone on the frame. If an
        // assertion returns earlier, TearDown removes the page along with the frame.
        page->Destroy();
    }
}

// The table test finds controls by label and says nothing about the public members that other code
// uses. Here the pointers are compared, so a member assigned to a neighbouring control of the same
// class is noticed.
TEST_F(PagesTest, MembersPointAtTheControlsOfTheTables)
{
    auto* slots = Create<SlotsPage>();
    EXPECT_EQ(slots->openRoSessionButton, FindByLabel(slots, "Open Ro Session"));
    EXPECT_EQ(slots->refreshListButton, FindByLabel(slots, "Refresh List"));

    auto* secret = Create<SecretKeyPage>();
    EXPECT_EQ(secret->keyLengthText, ControlAfter(secret, FindByLabel(secret, "Key Byte Length :")));
    EXPECT_EQ(secret->keyTypeChoice, ControlAfter(secret, FindByLabel(secret, "Key Type :")));
    EXPECT_EQ(secret->valueLenResult, ControlAfter(secret, FindByLabel(secret, "CKA_VALUE_LEN :")));
    // Ties the two grid members to the sizers that really hold the fields: two fields share the
    // parameter grid, while the length result sits in the result grid.
    EXPECT_EQ(secret->keyLengthText->GetContainingSizer(), secret->parameterGrid);
    EXPECT_EQ(secret->keyTypeChoice->GetContainingSizer(), secret->parameterGrid);
    EXPECT_EQ(secret->valueLenResult->GetContainingSizer(), secret->resultGrid);

    auto* keyOp = Create<KeyOperationPage>();
    EXPECT_EQ(keyOp->outputBox->GetStaticBox(), FindByLabel(keyOp, "Signature Data"));
    EXPECT_EQ(keyOp->outputText, ControlAfter(keyOp, FindByLabel(keyOp, "Signature Data")));
    EXPECT_EQ(keyOp->mechanismChoice, ControlAfter(keyOp, FindByLabel(keyOp, "Mechanism :")));

    auto* random = Create<RandomPage>();
    // The Random table has no row for this field, so its kind is checked here through the member.
    EXPECT_TRUE(HasKind(random->randomResult, Kind::MultiLineResult));
    EXPECT_EQ(random->lengthText, ControlAfter(random, FindByLabel(random, "Random length:")));
}

// Each case finds its grid through a label that sits directly in it, so one page can appear twice
// with different labels, as RsaKey does for its input and result grids.
TEST_F(PagesTest, GridsHaveFiveColumnGapsTheNotedRowGapsAndAStretchingSecondColumn)
{
    struct GridCase
    {
        const char* page;
        std::function<wxWindow*(wxWindow*)> create;
        const char* label;  // a label in the grid's first column
        int rows, cols, rowGap;
    };
    const GridCase cases[] = {
        {"Tokens", Make<TokensPage>(), "Slot ID :", 3, 3, 5},
        {"Sessions", Make<SessionsPage>(), "Old PIN :", 2, 3, 2},
        {"RsaKey", Make<RsaKeyPage>(), "Modulus Bits :", 4, 2, 2},
        {"RsaKey", Make<RsaKeyPage>(), "Modulus :", 4, 2, 5},
        {"SecretKey", Make<SecretKeyPage>(), "Label :", 4, 2, 5},
        {"SecretKey", Make<SecretKeyPage>(), "Generated Key Handle :", 2, 2, 5},
        {"Pkcs12", Make<Pkcs12Page>(), "Pfx file :", 3, 3, 5},
        {"Pkcs12", Make<Pkcs12Page>(), "Private Key Handle :", 3, 2, 5},
        {"Certificate", Make<CertificatePage>(), "Label :", 6, 2, 5},
        {"DataObject", Make<DataObjectPage>(), "Label:", 4, 2, 5},
        {"SetAttribute", Make<SetAttributePage>(), "Object Handle (hex) :", 6, 2, 5},
        {"KeyOperation", Make<KeyOperationPage>(), "Parameters:", 5, 3, 5},
        {"EcKey", Make<EcKeyPage>(), "Curve :", 3, 2, 2},
        {"EcKey", Make<EcKeyPage>(), "Public point :", 4, 2, 5},
    };
    for (const GridCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.page) + " / " + c.label);
        wxWindow* page = c.create(frame);
        wxWindow* label = FindByLabel(page, c.label);
        ASSERT_NE(label, nullptr);
        // The cast fails if the label was moved into a nested sizer or a plain grid, which would
        // also make the gap and stretch checks meaningless; the assertion stops the test there.
        auto* grid = dynamic_cast<wxFlexGridSizer*>(label->GetContainingSizer());
        ASSERT_NE(grid, nullptr);
        // Requires each cell to be filled: a 3 by 3 grid must hold 9 items, empty filler labels
        // included. Hidden items count too, so the number does not depend on which rows are
        // visible. A missing filler would shift the cells after it one column to the left.
        EXPECT_EQ(grid->GetItemCount(), size_t(c.rows * c.cols));
        EXPECT_EQ(grid->GetCols(), c.cols);
        EXPECT_EQ(grid->GetHGap(), 5);
        EXPECT_EQ(grid->GetVGap(), c.rowGap);
        // Columns count from 0, so index 1 is the second column, the one with the fields. The
        // label column must stay fixed, or spare width would be shared out to the labels.
        EXPECT_TRUE(grid->IsColGrowable(1));
        EXPECT_FALSE(grid->IsColGrowable(0));
        page->Destroy();
    }
}

// ---------------------------------------------------------------------------
// Trees, choices and fixed lists

TEST_F(PagesTest, TreesCarryTheirStylesAndIdentifiers)
{
    const long common = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES | wxSUNKEN_BORDER;
    struct TreeCase
    {
        const char* name;
        wxTreeCtrl* tree;
        long style;
        int id;
    };
    auto* slots = Create<SlotsPage>();
    auto* sessions = Create<SessionsPage>();
    auto* objects = Create<ObjectsPage>();
    const TreeCase cases[] = {
        {"slots", slots->slotTree, common, kNoId},
        {"sessions", sessions->sessionTree, common | wxTR_HIDE_ROOT, kNoId},
        {"objects", objects->objectTree, common | wxTR_HIDE_ROOT | wxTR_EDIT_LABELS, ID_OBJECT_TREE},
    };
    // The mask holds all six style flags named in this test. A missing flag fails, and so does an
    // extra one such as wxTR_HIDE_ROOT on the slot tree, while style bits outside the mask are
    // ignored because the toolkit may set them itself.
    const long all = common | wxTR_HIDE_ROOT | wxTR_EDIT_LABELS;
    for (const TreeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tree->GetWindowStyleFlag() & all, c.style);
        if (c.id == kNoId)
            EXPECT_LT(c.tree->GetId(), 0);
        else
            EXPECT_EQ(c.tree->GetId(), c.id);
        EXPECT_EQ(c.tree->GetCount(), 0u) << "roots are the main window's";
    }

    // The value field: multi-line, wrapping, read-only, reports Enter.
    EXPECT_TRUE(objects->valueText->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_TRUE(objects->valueText->HasFlag(wxTE_MULTILINE) && objects->valueText->HasFlag(wxTE_CHARWRAP));
    EXPECT_FALSE(objects->valueText->IsEditable());
    EXPECT_EQ(objects->valueText, ControlAfter(objects, FindByLabel(objects, "Value :")));
    // The trees stretch to fill their groups.
    EXPECT_EQ(slots->slotTree->GetContainingSizer()->GetItem(slots->slotTree)->GetProportion(), 1);
    // Both settings are needed to fill the group: the proportion of 1 takes the spare room along
    // the sizer's direction, and wxEXPAND takes it across.
    EXPECT_TRUE(slots->slotTree->GetContainingSizer()->GetItem(slots->slotTree)->GetFlag() & wxEXPAND);
    EXPECT_EQ(objects->objectTree->GetContainingSizer()->GetItem(objects->objectTree)->GetProportion(), 1);
}

TEST_F(PagesTest, SessionChoicesStartWithTheirFixedEntriesAndSelections)
{
    auto* sessions = Create<SessionsPage>();
    EXPECT_EQ(Entries(sessions->userTypeChoice),
              (std::vector<wxString>{"CKU_USER", "CKU_SO", "CKU_CONTEXT_SPECIFIC"}));
    EXPECT_EQ(sessions->userTypeChoice->GetSelection(), 0);
    // Checked as well as the index, because the text shown is what the user sees and what code
    // reading GetValue gets.
    EXPECT_EQ(sessions->userTypeChoice->GetValue(), "CKU_USER");
    EXPECT_TRUE(sessions->userTypeChoice->HasFlag(wxCB_READONLY));

    auto* setAttr = Create<SetAttributePage>();
    EXPECT_EQ(Entries(setAttr->boolValueChoice), (std::vector<wxString>{"TRUE", "FALSE"}));
    EXPECT_EQ(setAttr->boolValueChoice->GetSelection(), 0);

    auto* keyOp = Create<KeyOperationPage>();
    EXPECT_EQ(Entries(keyOp->operationChoice),
              (std::vector<wxString>{"Signature", "Verification", "Encryption", "Decryption"}));
    EXPECT_EQ(keyOp->operationChoice->GetSelection(), 0);
    EXPECT_EQ(keyOp->outputBox->GetStaticBox()->GetLabel(), "Signature Data");
    // The search also covers hidden windows, so null proves that no label, box, button or check
    // box on the page carries this text, not merely that none is visible.
    EXPECT_EQ(FindByLabel(keyOp, "Output Data :"), nullptr);
}

TEST_F(PagesTest, ChoicesFilledLaterStartEmptyWithoutPlaceholders)
{
    auto* sessions = Create<SessionsPage>();
    auto* secret = Create<SecretKeyPage>();
    auto* keyOp = Create<KeyOperationPage>();
    auto* digest = Create<DigestPage>();
    const std::pair<const char*, wxComboBox*> choices[] = {
        {"current session", sessions->currentSessionChoice},
        {"secret key mechanism", secret->mechanismChoice},
        {"key operation mechanism", keyOp->mechanismChoice},
        {"digest mechanism", digest->mechanismChoice},
    };
    for (const auto& [name, choice] : choices)
    {
        SCOPED_TRACE(name);
        // Three separate views of an empty choice: no entries, no selection and no text. A
        // placeholder passed as the initial value could leave text without adding an entry, and
        // the third check would report it.
        EXPECT_EQ(choice->GetCount(), 0u);
        EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);
        EXPECT_TRUE(choice->GetValue().empty()) << choice->GetValue();
        EXPECT_TRUE(choice->HasFlag(wxCB_READONLY));
    }
    // No placeholder remains in any fixed list either.
    for (wxComboBox* choice : {secret->keyTypeChoice, keyOp->operationChoice})
        for (const wxString& entry : Entries(choice))
            for (const char* placeholder : {"NO SESSIONS OPENED", "EMPTY", "NO_MECHANISM", "NO_OPERATION", "No ATTRIBUTES"})
                EXPECT_NE(entry, placeholder);
}

TEST_F(PagesTest, KeyTypeChoiceListsTheSecretKeyTypesWithTheirValuesAndNoSelection)
{
    // Entries are compared by position and not looked up by value, because values are not unique:
    // CKK_CAST5 and CKK_CAST128 both stand for 0x18.
    const std::pair<const char*, CK_ULONG> expected[] = {
        {"CKK_GENERIC_SECRET", 0x10}, {"CKK_AES", 0x1F},      {"CKK_DES", 0x13},      {"CKK_DES2", 0x14},
        {"CKK_DES3", 0x15},           {"CKK_RC2", 0x11},      {"CKK_RC4", 0x12},      {"CKK_RC5", 0x19},
        {"CKK_CAST", 0x16},           {"CKK_CAST3", 0x17},    {"CKK_CAST5", 0x18},    {"CKK_CAST128", 0x18},
        {"CKK_IDEA", 0x1A},           {"CKK_SKIPJACK", 0x1B}, {"CKK_BATON", 0x1C},    {"CKK_JUNIPER", 0x1D},
        {"CKK_BLOWFISH", 0x20},       {"CKK_TWOFISH", 0x21},  {"CKK_CAMELLIA", 0x25}, {"CKK_ARIA", 0x26},
        {"CKK_SEED", 0x2F},
    };
    auto* page = Create<SecretKeyPage>();
    wxComboBox* choice = page->keyTypeChoice;
    // Must be an assertion and not an expectation: the loop uses the choice's count to index the
    // expected array, so a longer choice would read past its end.
    ASSERT_EQ(choice->GetCount(), WXSIZEOF(expected));
    for (unsigned i = 0; i < choice->GetCount(); ++i)
    {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(choice->GetString(i), expected[i].first);
        // Each entry carries its numeric key type as client data, so code can read the type
        // without parsing the displayed name. The cast gives null if an entry was added without
        // data or with data of another class.
        auto* data = dynamic_cast<CUlongClientData*>(choice->GetClientObject(i));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->value, expected[i].second);
    }
    EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);
    CK_ULONG value = 0;
    // With nothing selected the helper must report failure, so that a caller does not go on with a
    // key type the user has not picked. After index 1 is selected, it must return 0x1F, the value
    // listed for CKK_AES.
    EXPECT_FALSE(GetSelectedValue(choice, value));
    choice->SetSelection(1);
    ASSERT_TRUE(GetSelectedValue(choice, value));
    EXPECT_EQ(value, CK_ULONG(CKK_AES));
}

// The attribute list of the Set Object Attributes page and the value row each shows.
enum class Row { Text, Bool, Hex };
// One expected entry of the attribute choice. The row is written out by hand and not computed with
// AttributeInputFor, so that an error in that function cannot hide itself in the expectation.
struct AttributeCase
{
    const char* name;
    CK_ULONG type;
    Row row;
};
// The order is part of the expectation: position i here is also the index selected in the choice,
// so a new attribute has to be inserted at the same place in both lists.
const AttributeCase kAttributeList[] = {
    {"CKA_LABEL", 0x03, Row::Text},
    {"CKA_APPLICATION", 0x10, Row::Text},
    {"CKA_VALUE", 0x11, Row::Hex},
    {"CKA_OBJECT_ID", 0x12, Row::Hex},
    {"CKA_ISSUER", 0x81, Row::Hex},
    {"CKA_SERIAL_NUMBER", 0x82, Row::Hex},
    {"CKA_TRUSTED", 0x86, Row::Bool},
    {"CKA_ALWAYS_AUTHENTICATE", 0x202, Row::Hex},
    {"CKA_SUBJECT", 0x101, Row::Hex},
    {"CKA_ID", 0x102, Row::Hex},
    {"CKA_SENSITIVE", 0x103, Row::Bool},
    {"CKA_ENCRYPT", 0x104, Row::Bool},
    {"CKA_DECRYPT", 0x105, Row::Bool},
    {"CKA_WRAP", 0x106, Row::Bool},
    {"CKA_UNWRAP", 0x107, Row::Bool},
    {"CKA_SIGN", 0x108, Row::Bool},
    {"CKA_SIGN_RECOVER", 0x109, Row::Bool},
    {"CKA_VERIFY", 0x10A, Row::Bool},
    {"CKA_VERIFY_RECOVER", 0x10B, Row::Bool},
    {"CKA_DERIVE", 0x10C, Row::Bool},
    {"CKA_START_DATE", 0x110, Row::Hex},
    {"CKA_END_DATE", 0x111, Row::Hex},
    {"CKA_MODULUS", 0x120, Row::Hex},
    {"CKA_PUBLIC_EXPONENT", 0x122, Row::Hex},
    {"CKA_PRIVATE_EXPONENT", 0x123, Row::Hex},
    {"CKA_PRIME_1", 0x124, Row::Hex},
    {"CKA_PRIME_2", 0x125, Row::Hex},
    {"CKA_EXPONENT_1", 0x126, Row::Hex},
    {"CKA_EXPONENT_2", 0x127, Row::Hex},
    {"CKA_COEFFICIENT", 0x128, Row::Hex},
    {"CKA_PRIME", 0x130, Row::Hex},
    {"CKA_SUBPRIME", 0x131, Row::Hex},
    {"CKA_BASE", 0x132, Row::Hex},
    {"CKA_EXTRACTABLE", 0x162, Row::Bool},
};

void ExpectValueRow(const SetAttributePage* page, Row row)
{
    const std::pair<const char*, Row> rows[] = {
        {SetAttributePage::kTextRow, Row::Text},
        {SetAttributePage::kBoolRow, Row::Bool},
        {SetAttributePage::kHexRow, Row::Hex},
    };
    // Checks all three rows, not just the expected one, so a handler that shows the new row but
    // forgets to hide the old one fails. Exactly one value row may be visible at any time.
    for (const auto& [name, which] : rows)
    {
        if (which == row)
            EXPECT_TRUE(page->rows.IsShown(name)) << name << " should be shown";
        else
            EXPECT_TRUE(page->rows.IsHidden(name)) << name << " should be hidden";
    }
}

TEST_F(PagesTest, AttributeTypeChoiceListsTheAttributesWithTheirTypesFirstSelected)
{
    auto* page = Create<SetAttributePage>();
    wxComboBox* choice = page->attributeTypeChoice;
    // The literal guards the number of attributes itself; the comparison after it guards the loop,
    // which indexes kAttributeList with the choice's count.
    ASSERT_EQ(choice->GetCount(), 34u);
    ASSERT_EQ(choice->GetCount(), WXSIZEOF(kAttributeList));
    for (unsigned i = 0; i < choice->GetCount(); ++i)
    {
        SCOPED_TRACE(kAttributeList[i].name);
        EXPECT_EQ(choice->GetString(i), kAttributeList[i].name);
        auto* data = dynamic_cast<CUlongClientData*>(choice->GetClientObject(i));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->value, kAttributeList[i].type);
    }
    EXPECT_EQ(choice->GetSelection(), 0);
    // The first entry, CKA_LABEL, takes its value as one line of text.
    ExpectValueRow(page, Row::Text);
}

// ---------------------------------------------------------------------------
// Visibility rules

TEST_F(PagesTest, EachAttributeTypeShowsItsValueRow)
{
    auto* page = Create<SetAttributePage>();
    // Walk the list twice from a different start so that every row switches both ways.
    for (int pass = 0; pass < 2; ++pass)
        for (unsigned i = 0; i < WXSIZEOF(kAttributeList); ++i)
        {
            // The second pass runs from 33 down to 0. Going forward, the text row is left after
            // CKA_APPLICATION and does not come back; only the reverse walk, from CKA_VALUE to
            // CKA_APPLICATION, shows that it returns. Likewise CKA_SERIAL_NUMBER to CKA_TRUSTED
            // switches from hex to boolean, and the way back switches from boolean to hex.
            const unsigned index = pass == 0 ? i : WXSIZEOF(kAttributeList) - 1 - i;
            SCOPED_TRACE(kAttributeList[index].name);
            Choose(page->attributeTypeChoice, index);
            ExpectValueRow(page, kAttributeList[index].row);
        }
}

TEST_F(PagesTest, AttributeTypeEdgeCases)
{
    auto* page = Create<SetAttributePage>();
    // FindString gives wxNOT_FOUND for a name that is not in the list. Choose would then clear the
    // selection, so a misspelt name shows up as a wrong row in the check that follows.
    auto indexOf = [&](const char* name) { return page->attributeTypeChoice->FindString(name); };

    // CKA_ALWAYS_AUTHENTICATE is typed as raw bytes, not as TRUE/FALSE.
    Choose(page->attributeTypeChoice, indexOf("CKA_ALWAYS_AUTHENTICATE"));
    ExpectValueRow(page, Row::Hex);

    // A boolean attribute, then CKA_LABEL: the TRUE/FALSE row goes, the text row comes.
    Choose(page->attributeTypeChoice, indexOf("CKA_SIGN"));
    ExpectValueRow(page, Row::Bool);
    Choose(page->attributeTypeChoice, indexOf("CKA_LABEL"));
    ExpectValueRow(page, Row::Text);

    // Without a selected entry nothing changes.
    Choose(page->attributeTypeChoice, indexOf("CKA_EXTRACTABLE"));
    // The boolean row is put up first because it is not the initial one. If a choice without
    // selection fell back to the text row, the next check would see the difference.
    ExpectValueRow(page, Row::Bool);
    Choose(page->attributeTypeChoice, wxNOT_FOUND);
    ExpectValueRow(page, Row::Bool);

    // The handler lays the page out again: the button row moves under the tall field.
    const int buttonYWithBool = page->setButton->GetPosition().y;
    Choose(page->attributeTypeChoice, indexOf("CKA_MODULUS"));
    // Compares positions relative to each other, since pixel heights depend on the platform's
    // fonts and themes. The test does not call Layout, so the button can only have moved if the
    // handler did.
    EXPECT_GT(page->setButton->GetPosition().y, buttonYWithBool);
}

// Needs no window, so it runs without the fixture. It tests the function with values that the
// choice does not offer, beside each place where the answer changes.
TEST(AttributeInputTest, BoundariesOfTheBooleanRangeAndTheTextTypes)
{
    // Neighbours pin each boundary: 0x85 and 0x87 around CKA_TRUSTED (0x86), CKA_ID (0x102) and
    // 0x10D around the range 0x103 to 0x10C, and 0x161 and 0x163 around CKA_EXTRACTABLE (0x162).
    // The last case sets the vendor bit on CKA_SENSITIVE: the full number has to match, not just
    // its low bits. Unknown types fall back to hex.
    const std::pair<CK_ULONG, AttributeInput> cases[] = {
        {CKA_LABEL, AttributeInput::Text},         {CKA_APPLICATION, AttributeInput::Text},
        {CKA_VALUE, AttributeInput::Hex},          {CKA_CLASS, AttributeInput::Hex},
        {0x85, AttributeInput::Hex},               {CKA_TRUSTED, AttributeInput::Boolean},
        {0x87, AttributeInput::Hex},               {CKA_ID, AttributeInput::Hex},
        {CKA_SENSITIVE, AttributeInput::Boolean},  {CKA_DERIVE, AttributeInput::Boolean},
        {0x10D, AttributeInput::Hex},              {0x161, AttributeInput::Hex},
        {CKA_EXTRACTABLE, AttributeInput::Boolean}, {0x163, AttributeInput::Hex},
        {CKA_ALWAYS_AUTHENTICATE, AttributeInput::Hex}, {~CK_ULONG(0), AttributeInput::Hex},
        {CKA_VENDOR_DEFINED | CKA_SENSITIVE, AttributeInput::Hex},
    };
    for (const auto& [type, input] : cases)
        EXPECT_EQ(AttributeInputFor(type), input) << std::hex << type;
}

TEST_F(PagesTest, CreatePublicKeyShowsAndResetsThePublicKeyRows)
{
    auto* page = Create<Pkcs12Page>();
    const char* setPublic = "Set public authorizations manually";
    const char* publicGroup = "Public key authorizations :";
    const char* publicHandle = "Public Key Handle :";

    Click(page->createPublicKeyCheck, true);
    EXPECT_TRUE(page->rows.IsShown(setPublic));
    EXPECT_TRUE(page->rows.IsShown(publicHandle));
    // The first click reveals the manual box but not the group, because the group depends on the
    // manual box, which is still unchecked.
    EXPECT_TRUE(page->rows.IsHidden(publicGroup));

    Click(page->setPublicAuthCheck, true);
    EXPECT_TRUE(page->rows.IsShown(publicGroup));
    // Looks at real windows as well as the row bookkeeping: the frame of the group and a check box
    // inside it must both be visible, since showing a box does not by itself show controls that
    // are its siblings.
    EXPECT_TRUE(page->publicAuthBox->GetStaticBox()->IsShown());
    EXPECT_TRUE(page->pubDeriveCheck->IsShown());

    // Unchecking "Create public key" hides the group and resets the manual box.
    Click(page->createPublicKeyCheck, false);
    // The manual box was checked before this click, so its reset can be observed. Without the
    // reset, the next click on "Create public key" would bring back a checked box beside a hidden
    // group.
    EXPECT_TRUE(page->rows.IsHidden(setPublic));
    EXPECT_FALSE(page->setPublicAuthCheck->GetValue());
    EXPECT_TRUE(page->rows.IsHidden(publicGroup));
    EXPECT_TRUE(page->rows.IsHidden(publicHandle));

    // Checking it again brings back the unchecked manual box, not the group.
    Click(page->createPublicKeyCheck, true);
    EXPECT_TRUE(page->rows.IsShown(setPublic));
    EXPECT_FALSE(page->setPublicAuthCheck->GetValue());
    EXPECT_TRUE(page->rows.IsHidden(publicGroup));

    Click(page->setPublicAuthCheck, true);
    Click(page->setPublicAuthCheck, false);
    // Unchecking the manual box hides the group alone; its own row has to stay, or the user could
    // not check it again.
    EXPECT_TRUE(page->rows.IsHidden(publicGroup));
    EXPECT_TRUE(page->rows.IsShown(setPublic));
}

TEST_F(PagesTest, PrivateAuthorizationsFollowTheirCheckBoxAndTheLayoutFollows)
{
    auto* page = Create<Pkcs12Page>();
    const char* privateGroup = "Private key authorizations :";
    // The baseline is read after Create has laid the page out. The result field lies below the
    // private group, so its y position shows whether the page was laid out again.
    const int resultsY = page->privateHandleResult->GetPosition().y;

    Click(page->setPrivateAuthCheck, true);
    EXPECT_TRUE(page->rows.IsShown(privateGroup));
    EXPECT_TRUE(page->privUnwrapCheck->IsShown());
    EXPECT_GT(page->privateHandleResult->GetPosition().y, resultsY) << "page not laid out again";
    // Independent of the public key rows.
    EXPECT_TRUE(page->rows.IsHidden("Set public authorizations manually"));

    Click(page->setPrivateAuthCheck, false);
    EXPECT_TRUE(page->rows.IsHidden(privateGroup));
    // Exact equality: hiding the group must give back all the height it took, with no gap left
    // behind.
    EXPECT_EQ(page->privateHandleResult->GetPosition().y, resultsY);
}

TEST_F(PagesTest, CertificateSourceCheckBoxesShowAndHideTheAttributeRows)
{
    auto* page = Create<CertificatePage>();
    const char* attributeRows[] = {"Subject :", "Issuer:", "Serial :"};
    const char* construct = "Construct certificate attributes from value";
    // For the hidden case it asks IsHidden and does not merely negate IsShown, so the rows are
    // tested with the same question the page's other tests use.
    auto expectAttributes = [&](bool shown) {
        for (const char* row : attributeRows)
            EXPECT_TRUE(shown ? page->rows.IsShown(row) : page->rows.IsHidden(row)) << row;
    };
    const int createY = page->createButton->GetPosition().y;

    // Loading from a file hides only the value row.
    Click(page->loadFromFileCheck, true);
    EXPECT_TRUE(page->rows.IsHidden("Value :"));
    EXPECT_TRUE(page->rows.IsShown(construct));
    expectAttributes(true);

    Click(page->constructFromValueCheck, true);
    expectAttributes(false);
    // Compared with the start, four rows are gone (the value and the three attributes) and one has
    // come (the construct box), so the button must be higher than before.
    EXPECT_LT(page->createButton->GetPosition().y, createY) << "page not laid out again";
    Click(page->constructFromValueCheck, false);
    expectAttributes(true);

    // Unchecking the file box restores every row and resets the construct box.
    Click(page->constructFromValueCheck, true);
    // The construct box is still checked at this point. Unchecking the file box must therefore
    // undo both effects at once: the attribute rows come back although nobody unchecked the box
    // that hid them.
    Click(page->loadFromFileCheck, false);
    EXPECT_TRUE(page->rows.IsHidden(construct));
    EXPECT_FALSE(page->constructFromValueCheck->GetValue());
    expectAttributes(true);
    EXPECT_TRUE(page->rows.IsShown("Value :"));
    // With every row back in its first state, the button must return to its exact starting
    // position.
    EXPECT_EQ(page->createButton->GetPosition().y, createY);
    EXPECT_TRUE(page->labelText->IsShown());
    EXPECT_TRUE(page->idText->IsShown());
}

TEST_F(PagesTest, SecretKeyRowsAreShownAndHiddenAsWholeRows)
{
    auto* page = Create<SecretKeyPage>();
    EXPECT_TRUE(page->rows.IsHidden("Key Byte Length :"));
    EXPECT_TRUE(page->rows.IsShown("Key Type :"));
    EXPECT_TRUE(page->rows.IsHidden("CKA_VALUE_LEN :"));

    // These rows have no check box of their own on the page, so the test calls ShowRow directly.
    // It shows two rows and hides a third, which covers both directions and both grids.
    page->ShowRow("Key Byte Length :", true);
    page->ShowRow("CKA_VALUE_LEN :", true);
    page->ShowRow("Key Type :", false);
    EXPECT_TRUE(page->keyLengthLabel->IsShown() && page->keyLengthText->IsShown());
    EXPECT_TRUE(page->valueLenLabel->IsShown() && page->valueLenResult->IsShown());
    // Negating the "or" demands that label and choice are both hidden; a row with just one of them
    // hidden fails.
    EXPECT_FALSE(page->keyTypeLabel->IsShown() || page->keyTypeChoice->IsShown());
    // The shown row takes space in the grid after the page is laid out again.
    EXPECT_GT(page->keyLengthText->GetSize().GetHeight(), 0);
    // The test does not call Layout itself, so this holds only if ShowRow does. A row shown
    // without a new layout could keep a stale position and overlap the rows above it.
    EXPECT_GT(page->keyLengthText->GetPosition().y, page->idText->GetPosition().y);
}

} // namespace
