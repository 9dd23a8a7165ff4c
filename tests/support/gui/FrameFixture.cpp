/*
 * Builds a real main frame for each test and drives it by sending the events that user actions
 * would produce. Settings, prompts and frame are set up in that order and taken down so that
 * nothing outlives what it uses. The helpers first change the control's state and then send the
 * event, because setting a value from code does not send one.
 */
#include "gui/FrameFixture.h"

#include "core/SoftHsmEnv.h"
#include "creation/SecretKeyPage.h"
#include "objects/ObjectsPage.h"
#include "common/Ids.h"
#include "ui/Settings.h"

#include <cstdlib>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/treectrl.h>

void FrameTest::SetUp()
{
    configDir = MakeTempDir("keystead-config");
    // Must precede CreateFrame, which opens the settings, so that they land in the temporary
    // folder.
    setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    promptScope = std::make_unique<ScriptedPrompts::Scope>();
    CreateFrame();
}

void FrameTest::TearDown()
{
    // Destroying the frame also saves the settings, so the folder is removed last.
    DestroyFrame();
    promptScope.reset();
    RemoveTree(configDir);
}

void FrameTest::CreateFrame(const wxPoint& position)
{
    config = OpenSettings();
    frame = new MyFrame(nullptr, wxID_ANY, "Keystead", config.get(), position);
    // Starts after the frame is built, so records logged during its construction are not captured.
    log = std::make_unique<LogCapture>();
}

void FrameTest::DestroyFrame()
{
    // Puts the previous log target back before the frame goes; the null checks below let a test
    // call this itself before TearDown does.
    log.reset();
    if (frame)
    {
        delete frame;
        frame = nullptr;
        ProcessPendingEvents();
    }
    // The frame holds a raw pointer to the settings, so they are saved and released after it.
    if (config)
    {
        SaveSettings(*config);
        config.reset();
    }
}

void FrameTest::Menu(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    // A checkable item is toggled first, as a real click does, and the event carries the new
    // state.
    if (wxMenuItem* item = frame->GetMenuBar()->FindItem(id); item && item->IsCheckable())
    {
        item->Check(!item->IsChecked());
        event.SetInt(item->IsChecked());
    }
    frame->ProcessWindowEvent(event);
}

wxWindow* FrameTest::Control(int id)
{
    wxWindow* window = frame->FindWindow(id);
    EXPECT_NE(window, nullptr) << "no control with id " << id;
    return window;
}

void FrameTest::Click(int id)
{
    wxWindow* button = Control(id);
    // Control has already recorded the test failure; this avoids using a null pointer.
    if (!button)
        return;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void FrameTest::Check(int id, bool checked)
{
    auto* box = wxDynamicCast(Control(id), wxCheckBox);
    ASSERT_NE(box, nullptr);
    box->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(checked);
    box->ProcessWindowEvent(event);
}

void FrameTest::Select(int id, int index)
{
    auto* combo = wxDynamicCast(Control(id), wxComboBox);
    ASSERT_NE(combo, nullptr);
    combo->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, id);
    event.SetEventObject(combo);
    event.SetInt(index);
    combo->ProcessWindowEvent(event);
}

wxString FrameTest::Status(int field)
{
    return frame->GetStatusBar()->GetStatusText(field);
}

void FrameTest::LoadAndInitialize(const wxString& path)
{
    LoadModule(path);
    // A failed assertion leaves this helper but not the calling test, which goes on unless it
    // checks.
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    InitializeModule(nullptr);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();
}

wxString FrameTest::TreeText(wxTreeCtrl* tree, const wxTreeItemId& item, int depth)
{
    // A root A with child B and grandchild C gives "A", "  B" and "    C", each ending in a
    // newline.
    wxString text = wxString(' ', 2 * depth) + tree->GetItemText(item) + "\n";
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
        text += TreeText(tree, child, depth + 1);
    return text;
}

wxTreeItemId FrameTest::FindChild(wxTreeCtrl* tree, const wxTreeItemId& parent, const wxString& prefix)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
         child = tree->GetNextChild(parent, cookie))
        if (tree->GetItemText(child).StartsWith(prefix))
            return child;
    return wxTreeItemId();
}

wxTreeCtrl* FrameTest::objectTree() const
{
    return frame->Pages().objectsPage->objectTree;
}

wxTreeItemId FrameTest::objectRoot() const
{
    return objectTree()->GetRootItem();
}

void FrameTest::OnSecretKeyMechanismSelected(wxCommandEvent&)
{
    // Ignores the event passed in and selects the current choice again, which sends a fresh event
    // from the combo box.
    Select(ID_SECRET_KEY_MECHANISM, frame->Pages().secretKeyPage->mechanismChoice->GetSelection());
}
