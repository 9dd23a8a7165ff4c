// Fixture of the GUI tests: a real MyFrame with its own settings folder, scripted
// prompts and a log capture; helpers send the events a menu item or button sends.
#pragma once

#include "core/LogCapture.h"
#include "gui/ScriptedPrompts.h"
#include "gui/TestApp.h"
#include "ui/MyFrame.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

class wxConfigBase;
class wxTreeCtrl;
class wxTreeItemId;

class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the frame (SetUp does it; tests that prepare settings first call
    // DestroyFrame, change the settings file and call CreateFrame again).
    void CreateFrame(const wxPoint& position = wxDefaultPosition);
    void DestroyFrame();

    // Sends what choosing a menu item or pressing a button sends.
    void Menu(int id);
    void Click(int id);
    void Check(int id, bool checked);   // a check box on a page
    void Select(int id, int index);     // an entry of a combo box on a page

    // The child window with that identifier (a page control).
    wxWindow* Control(int id);

    // Status field text.
    wxString Status(int field);

    // Loads and initializes a module through the frame, failing the test when
    // an error box appears.
    void LoadAndInitialize(const wxString& path);

    // Texts of the tree's nodes, depth-first, indented two blanks per level below
    // the given item (which is included).
    static wxString TreeText(wxTreeCtrl* tree, const wxTreeItemId& item, int depth = 0);
    // The child of parent whose text starts with prefix (invalid when none).
    static wxTreeItemId FindChild(wxTreeCtrl* tree, const wxTreeItemId& parent, const wxString& prefix);

    std::string configDir;
    std::unique_ptr<wxConfigBase> config;
    MyFrame* frame = nullptr;
    std::unique_ptr<ScriptedPrompts::Scope> promptScope;
    std::unique_ptr<LogCapture> log;

    ScriptedPrompts& prompts() { return **promptScope; }
};
