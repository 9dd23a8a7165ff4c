// Fixture of the GUI tests: a real MyFrame with its own settings folder, scripted
// prompts and a log capture; helpers send the events a menu item or button sends.
#pragma once

#include "core/LogCapture.h"
#include "gui/ScriptedPrompts.h"
#include "gui/TestApp.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "ui/MyFrame.h"

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <wx/treebase.h>
#include <memory>
#include <string>

class wxConfigBase;
class wxTreeCtrl;
class wxTreeItemId;
class wxComboBox;
class wxCommandEvent;
class CCryptoki;
class CSlotThread;
class CSessionsListItemData;
class SlotsPage;
class TokensPage;
class SessionsPage;
class ObjectsPage;
class RsaKeyPage;
class SecretKeyPage;
class Pkcs12Page;
class CertificatePage;
class DataObjectPage;
class SetAttributePage;
class KeyOperationPage;
class DigestPage;
class RandomPage;
class EcKeyPage;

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

    // The frame's parts as the tests reach them: the trees and their roots, the
    // pages, the module's state and the commands that tests call directly.
    wxTreeCtrl* slotTree() const { return frame->Slots().Tree(); }
    wxTreeItemId slotRoot() const { return frame->Slots().Root(); }
    wxTreeCtrl* sessionTree() const { return frame->Sessions().Tree(); }
    wxTreeItemId sessionRoot() const { return frame->Sessions().Root(); }
    wxTreeCtrl* objectTree() const;
    wxTreeItemId objectRoot() const;
    wxComboBox* currentSessionChoice() const { return frame->Sessions().Choice(); }
    // The open session shown by the choice's entry `index`, null past the sessions.
    CSessionsListItemData* SessionEntry(int index) const { return frame->Sessions().Open().At(index); }

    SlotsPage* slotsPage() const { return frame->Pages().slotsPage; }
    TokensPage* tokensPage() const { return frame->Pages().tokensPage; }
    SessionsPage* sessionsPage() const { return frame->Pages().sessionsPage; }
    ObjectsPage* objectsPage() const { return frame->Pages().objectsPage; }
    RsaKeyPage* rsaKeyPage() const { return frame->Pages().rsaKeyPage; }
    SecretKeyPage* secretKeyPage() const { return frame->Pages().secretKeyPage; }
    Pkcs12Page* pkcs12Page() const { return frame->Pages().pkcs12Page; }
    CertificatePage* certificatePage() const { return frame->Pages().certificatePage; }
    DataObjectPage* dataObjectPage() const { return frame->Pages().dataObjectPage; }
    SetAttributePage* setAttributePage() const { return frame->Pages().setAttributePage; }
    KeyOperationPage* keyOperationPage() const { return frame->Pages().keyOperationPage; }
    DigestPage* digestPage() const { return frame->Pages().digestPage; }
    RandomPage* randomPage() const { return frame->Pages().randomPage; }
    EcKeyPage* ecKeyPage() const { return frame->Pages().ecKeyPage; }

    bool IsModuleLoaded() const { return frame->Module().IsLoaded(); }
    bool moduleInitialized() const { return frame->Module().IsInitialized(); }
    bool vendorAttributes() const { return frame->Module().VendorAttributes(); }
    void SetVendorAttributes(bool on) { frame->Module().SetVendorAttributes(on); }
    const wxString& moduleFileName() const { return frame->Module().FileName(); }
    CSlotThread* slotMonitor() const { return frame->Module().Monitor(); }
    CCryptoki& Cryptoki() const { return frame->Module().Cryptoki(); }
    void LoadModule(const wxString& path) { frame->Module().Load(path); }
    void InitializeModule(void* args) { frame->Module().Initialize(args); }

    void RefreshSlotTree() { frame->Slots().RefreshSlotTree(); }
    void UpdateSlotNode(CK_SLOT_ID slot) { frame->Slots().UpdateSlotNode(slot); }
    void OpenSession(bool readWrite) { frame->Sessions().OpenSession(readWrite); }
    CSessionsListItemData* CurrentSessionData() const { return frame->Sessions().CurrentSessionData(); }
    CSessionsListItemData* RequireCurrentSession() { return frame->Sessions().RequireCurrentSession(); }
    // What choosing another current session does: the pages that follow it refill.
    void RefillMechanismChoices() { frame->Sessions().CurrentSessionChanged(); }
    // What choosing a secret key mechanism does.
    void OnSecretKeyMechanismSelected(wxCommandEvent& event);
    void UpdateStatusCounts() { frame->UpdateStatusCounts(); }
    void ResetTrees() { frame->ResetTrees(); }
    void ShowPage(int index) { frame->Services().ShowPage(index); }

    std::string configDir;
    std::unique_ptr<wxConfigBase> config;
    MyFrame* frame = nullptr;
    std::unique_ptr<ScriptedPrompts::Scope> promptScope;
    std::unique_ptr<LogCapture> log;

    ScriptedPrompts& prompts() { return **promptScope; }
};
