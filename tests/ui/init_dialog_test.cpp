// The "C_Initialize parameters" dialog: its controls, the NSS check box that
// switches the parameter rows, "Browse", "OK" and the parameter text.
#include "gui/FrameFixture.h"

#include "module/MyInitDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

namespace {

// Every window below root, depth-first.
void Collect(wxWindow* root, std::vector<wxWindow*>& found)
{
    for (wxWindow* child : root->GetChildren())
    {
        found.push_back(child);
        Collect(child, found);
    }
}

class InitDialogTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        dialog = new MyInitDialog(frame);
    }
    void TearDown() override
    {
        dialog->Destroy();
        FrameTest::TearDown();
    }

    // Windows of the given class whose label is text.
    template <typename T>
    std::vector<T*> Labelled(const wxString& text)
    {
        std::vector<wxWindow*> all;
        Collect(dialog, all);
        std::vector<T*> found;
        for (wxWindow* window : all)
            if (auto* typed = dynamic_cast<T*>(window); typed && window->GetLabel() == text)
                found.push_back(typed);
        return found;
    }

    template <typename T>
    T* OnlyLabelled(const wxString& text)
    {
        auto found = Labelled<T>(text);
        EXPECT_EQ(found.size(), 1u) << text;
        return found.empty() ? nullptr : found[0];
    }

    // The user toggles "Use librairy parameters (NSS)".
    void ToggleNss(bool checked)
    {
        dialog->useNssParameters->SetValue(checked);
        wxCommandEvent event(wxEVT_CHECKBOX, ID_INIT_USE_NSS_PARAMETERS);
        event.SetEventObject(dialog->useNssParameters);
        event.SetInt(checked);
        dialog->useNssParameters->ProcessWindowEvent(event);
    }

    void Press(int id)
    {
        wxWindow* button = dialog->FindWindow(id);
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // The controls that follow the NSS check box: five labels, four texts,
    // "Browse" and "readOnly".
    std::vector<wxWindow*> ParameterControls()
    {
        std::vector<wxWindow*> controls = {dialog->configDir, dialog->browse,    dialog->secmod,
                                           dialog->certPrefix, dialog->keyPrefix, dialog->readOnly};
        for (const char* label : {"configDir :", "secmod :", "certPrefix :", "keyPrefix :", "Flags :"})
            for (wxStaticText* text : Labelled<wxStaticText>(label))
                controls.push_back(text);
        return controls;
    }

    MyInitDialog* dialog = nullptr;
};

TEST_F(InitDialogTest, ControlsLabelsIdsAndInitialStates)
{
    EXPECT_EQ(dialog->GetTitle(), "C_Initialize parameters");
    EXPECT_EQ(dialog->GetParent(), frame);
    EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));

    struct Box
    {
        wxCheckBox* box;
        const char* label;
        int id;   // -1: any
        bool checked;
        bool enabled;
    };
    const Box boxes[] = {
        {dialog->useMutexes, "Use Keystead mutex functions", -1, true, true},
        {dialog->osLockingOk, "CKF_OS_LOCKING_OK", -1, true, true},
        {dialog->cantCreateThreads, "CKF_LIBRARY_CANT_CREATE_OS_THREADS", -1, false, true},
        {dialog->useNssParameters, "Use librairy parameters (NSS)", 7065, false, true},
        {dialog->readOnly, "readOnly", 7067, false, false},
    };
    for (const Box& b : boxes)
    {
        ASSERT_NE(b.box, nullptr) << b.label;
        EXPECT_EQ(b.box->GetLabel(), b.label);
        if (b.id != -1)
        {
            EXPECT_EQ(b.box->GetId(), b.id) << b.label;
        }
        EXPECT_EQ(b.box->GetValue(), b.checked) << b.label;
        EXPECT_EQ(b.box->IsEnabled(), b.enabled) << b.label;
    }
    for (wxTextCtrl* text : {dialog->configDir, dialog->secmod, dialog->certPrefix, dialog->keyPrefix})
    {
        EXPECT_TRUE(text->GetValue().empty());
        EXPECT_FALSE(text->IsEnabled());
    }
    EXPECT_EQ(dialog->browse->GetId(), 7066);
    EXPECT_EQ(dialog->browse->GetLabel(), "Browse");
    EXPECT_FALSE(dialog->browse->IsEnabled());

    auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(7068));
    auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->GetLabel(), "OK");
    EXPECT_EQ(cancel->GetLabel(), "Cancel");
    EXPECT_TRUE(ok->IsEnabled());
    EXPECT_TRUE(cancel->IsEnabled());

    // Group boxes: "Parameters :" holds everything down to readOnly, "Flags :"
    // inside it holds the two flag boxes side by side.
    wxStaticBox* parameters = OnlyLabelled<wxStaticBox>("Parameters :");
    wxStaticBox* flags = OnlyLabelled<wxStaticBox>("Flags :");
    ASSERT_NE(parameters, nullptr);
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->GetParent(), parameters);
    EXPECT_EQ(dialog->osLockingOk->GetParent(), flags);
    EXPECT_EQ(dialog->cantCreateThreads->GetParent(), flags);
    EXPECT_EQ(dialog->osLockingOk->GetPosition().y, dialog->cantCreateThreads->GetPosition().y);
    EXPECT_LT(dialog->osLockingOk->GetPosition().x, dialog->cantCreateThreads->GetPosition().x);
    for (wxWindow* inside : {static_cast<wxWindow*>(dialog->useMutexes), static_cast<wxWindow*>(dialog->useNssParameters),
                             static_cast<wxWindow*>(dialog->readOnly), static_cast<wxWindow*>(dialog->configDir)})
        EXPECT_EQ(inside->GetParent(), parameters);
    EXPECT_NE(ok->GetParent(), parameters);

    // The parameter rows, top to bottom, each label left of its field and
    // disabled; "Browse" right of configDir.
    const char* rowLabels[] = {"configDir :", "secmod :", "certPrefix :", "keyPrefix :", "Flags :"};
    wxWindow* rowFields[] = {dialog->configDir, dialog->secmod, dialog->certPrefix, dialog->keyPrefix, dialog->readOnly};
    int previousY = dialog->useNssParameters->GetPosition().y;
    for (int row = 0; row < 5; ++row)
    {
        wxStaticText* label = OnlyLabelled<wxStaticText>(rowLabels[row]);
        ASSERT_NE(label, nullptr) << rowLabels[row];
        EXPECT_FALSE(label->IsEnabled()) << rowLabels[row];
        const wxRect field = rowFields[row]->GetRect();
        EXPECT_GT(field.y, previousY) << rowLabels[row];
        EXPECT_LT(label->GetRect().GetRight(), field.x) << rowLabels[row];
        previousY = field.y;
    }
    EXPECT_GT(dialog->browse->GetPosition().x, dialog->configDir->GetRect().GetRight());
    EXPECT_LT(dialog->browse->GetPosition().y, dialog->secmod->GetPosition().y);

    // The text fields stretch with the dialog.
    const int width = dialog->configDir->GetSize().x;
    dialog->SetSize(dialog->GetSize() + wxSize(200, 0));
    dialog->Layout();
    EXPECT_GT(dialog->configDir->GetSize().x, width);
    EXPECT_EQ(dialog->secmod->GetSize().x, dialog->configDir->GetSize().x);

    EXPECT_EQ(dialog->ParameterText(), "");
}

TEST_F(InitDialogTest, NssCheckBoxSwitchesTheParameterRowsWithoutClearingThem)
{
    const std::vector<wxWindow*> controls = ParameterControls();
    ASSERT_EQ(controls.size(), 11u);

    ToggleNss(true);
    for (wxWindow* control : controls)
        EXPECT_TRUE(control->IsEnabled()) << control->GetLabel();
    dialog->configDir->SetValue("/db");
    dialog->secmod->SetValue("secmod.db");
    dialog->certPrefix->SetValue("c-");
    dialog->keyPrefix->SetValue("k-");
    dialog->readOnly->SetValue(true);

    ToggleNss(false);
    for (wxWindow* control : controls)
        EXPECT_FALSE(control->IsEnabled()) << control->GetLabel();
    EXPECT_EQ(dialog->configDir->GetValue(), "/db");
    EXPECT_EQ(dialog->keyPrefix->GetValue(), "k-");
    EXPECT_TRUE(dialog->readOnly->GetValue());
    // Ignored while unchecked.
    EXPECT_FALSE(dialog->UseLibraryParameters());
    EXPECT_EQ(dialog->ParameterText(), "");

    ToggleNss(true);
    EXPECT_TRUE(dialog->secmod->IsEnabled());
    EXPECT_EQ(dialog->ParameterText(), "configDir='/db' certPrefix='c-' keyPrefix='k-' secmod='secmod.db' flags='readOnly'");
}

TEST_F(InitDialogTest, BrowseReplacesConfigDirWhenConfirmed)
{
    ToggleNss(true);
    dialog->configDir->SetValue("/old");
    prompts().directoryAnswers.push_back({true, "/chosen/nss db"});
    prompts().directoryAnswers.push_back({false, "/not/taken"});

    Press(ID_INIT_BROWSE);
    ASSERT_EQ(prompts().questions.size(), 1u);
    EXPECT_EQ(prompts().questions[0].text, "Choose the configuration directory");
    EXPECT_EQ(dialog->configDir->GetValue(), "/chosen/nss db");

    Press(ID_INIT_BROWSE);
    EXPECT_EQ(prompts().questions.size(), 2u);
    EXPECT_EQ(dialog->configDir->GetValue(), "/chosen/nss db");
    EXPECT_TRUE(prompts().messages.empty());
}

TEST_F(InitDialogTest, ParameterTextPutsThePrefixesBeforeSecmod)
{
    struct Case
    {
        const char* configDir;
        const char* secmod;
        const char* certPrefix;
        const char* keyPrefix;
        bool readOnly;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\nss\\db", "secmod.db", "", "", true,
         "configDir='C:/nss/db' certPrefix='' keyPrefix='' secmod='secmod.db' flags='readOnly'"},
        {"/var/db", "", "cert-", "key-", false, "configDir='/var/db' certPrefix='cert-' keyPrefix='key-' secmod=''"},
        // Values go in as typed: blanks, quotes and prefixes are not escaped.
        {"sql:/a b", "it's", "x'y", "\xc3\xa9", false,
         "configDir='sql:/a b' certPrefix='x'y' keyPrefix='\xc3\xa9' secmod='it's'"},
    };
    ToggleNss(true);
    for (const Case& c : cases)
    {
        dialog->configDir->SetValue(wxString::FromUTF8(c.configDir));
        dialog->secmod->SetValue(wxString::FromUTF8(c.secmod));
        dialog->certPrefix->SetValue(wxString::FromUTF8(c.certPrefix));
        dialog->keyPrefix->SetValue(wxString::FromUTF8(c.keyPrefix));
        dialog->readOnly->SetValue(c.readOnly);
        EXPECT_EQ(dialog->ParameterText(), wxString::FromUTF8(c.expected)) << c.expected;
    }
}

TEST_F(InitDialogTest, OkNeedsAConfigDirOnlyWithNssParameters)
{
    struct Case
    {
        bool nss;
        const char* configDir;
        bool warns;
    };
    const Case cases[] = {
        {true, "", true},
        {true, "/db", false},      // the other fields may stay empty
        {false, "", false},        // the rows are ignored
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.configDir);
        dialog->Destroy();
        dialog = new MyInitDialog(frame);
        prompts().Clear();
        ToggleNss(c.nss);
        dialog->configDir->SetValue(c.configDir);
        Press(ID_INIT_OK);
        if (c.warns)
        {
            ASSERT_EQ(prompts().messages.size(), 1u);
            EXPECT_EQ(prompts().messages[0].caption, "Warning");
            EXPECT_EQ(prompts().messages[0].text, "No configuration directory specified");
            EXPECT_EQ(prompts().messages[0].icon, wxICON_EXCLAMATION);
            EXPECT_EQ(dialog->GetReturnCode(), 0);   // still open
            EXPECT_TRUE(dialog->useNssParameters->GetValue());
        }
        else
        {
            EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
            EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
        }
    }
}

} // namespace
