// The main window: menus, the notebook with its fourteen pages, the status bar,
// the log window, and the wiring between the parts. The module (ModuleHost), the
// slot tree (SlotCommands), the sessions (SessionCommands), the object tree
// (CObjectBrowser) and each page's feature own their state and commands; the
// frame creates them, binds their commands and tells them of each other.
#pragma once

#include "common/Version.h"

#include <memory>
#include <wx/frame.h>
#include <wx/thread.h>

class CallStatisticsWindow;
class CObjectBrowser;
class FrameWiring;
class ModuleHost;
class MyLogWindow;
class SelfTestCommands;
class SessionCommands;
class SlotCommands;
class wxAuiNotebook;
class wxConfigBase;
class wxFileHistory;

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
class RsaKeyPairCommands;
class KeyOperationCommands;
class DigestCommands;
class RandomCommands;
class EcKeyPairCommands;
class CertificateImport;
class Pkcs12Import;
class SecretKeyGeneration;
class DataObjectCreation;
class AttributeSetting;
class ObjectExportCommands;
class KeyCertificateCommands;
class TreeCommands;
class RegisteredModulesMenu;
class FrameServices;

// The notebook's pages (owned by the notebook), in notebook order.
struct FramePages
{
    SlotsPage* slotsPage = nullptr;
    TokensPage* tokensPage = nullptr;
    SessionsPage* sessionsPage = nullptr;
    ObjectsPage* objectsPage = nullptr;
    RsaKeyPage* rsaKeyPage = nullptr;
    SecretKeyPage* secretKeyPage = nullptr;
    Pkcs12Page* pkcs12Page = nullptr;
    CertificatePage* certificatePage = nullptr;
    DataObjectPage* dataObjectPage = nullptr;
    SetAttributePage* setAttributePage = nullptr;
    KeyOperationPage* keyOperationPage = nullptr;
    DigestPage* digestPage = nullptr;
    RandomPage* randomPage = nullptr;
    EcKeyPage* ecKeyPage = nullptr;
};

class MyFrame : public wxFrame
{
public:
    MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, wxConfigBase* config,
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = wxDEFAULT_FRAME_STYLE);
    ~MyFrame() override;

    // "Keystead 64-Bit v1.3.22", two blanks, "By Vantrel".
    static wxString ApplicationTitle() { return "Keystead 64-Bit v" KEYSTEAD_VERSION "  By Vantrel"; }

    // The parts.
    ModuleHost& Module() { return *module; }
    SlotCommands& Slots() { return *slots; }
    SessionCommands& Sessions() { return *sessions; }
    CObjectBrowser& ObjectBrowser() { return *objectBrowser; }
    const FramePages& Pages() const { return pages; }
    // What the features reach through the window.
    FrameServices& Services();
    MyLogWindow* LogWindow() { return logWindow; }
    wxAuiNotebook* Notebook() { return notebook; }
    wxFileHistory* RecentModules() { return recentModules.get(); }
    // Export and copy commands of the object tree, copying from the trees, and
    // the Module menu's registered modules.
    ObjectExportCommands& ObjectExport() { return *objectExport; }
    KeyCertificateCommands& KeyCertificates() { return *keyCertificates; }
    TreeCommands& TreeCopy() { return *treeCommands; }
    RegisteredModulesMenu& RegisteredModules() { return *registeredModules; }
    SelfTestCommands& SelfTest() { return *selfTest; }
    wxPoint TrackedPosition() const { return wxPoint(posX, posY); }
    // The call statistics window (made when first asked for), and the LOG
    // menu's command that shows it.
    CallStatisticsWindow& CallStatisticsView();
    void ShowCallStatistics();

    // Empties the three trees and returns to the state before any slot was listed.
    void ResetTrees();
    // Rewrites status fields 1 and 2 from the slot and session trees.
    void UpdateStatusCounts();

private:
    void BuildMenus();
    void BuildPages();
    void CreateParts();
    void ConnectCommands();

    wxConfigBase* config;
    int posX = 0;
    int posY = 0;
    wxAuiNotebook* notebook = nullptr;
    FramePages pages;
    MyLogWindow* logWindow = nullptr;
    CallStatisticsWindow* callStatistics = nullptr;   // a child window
    // Recursive lock guarding the object tree and its item data; taken after the
    // slot and session trees' locks.
    wxMutex objectTreeLock{wxMUTEX_RECURSIVE};

    std::unique_ptr<FrameWiring> wiring;
    std::unique_ptr<wxFileHistory> recentModules;
    std::unique_ptr<ModuleHost> module;
    std::unique_ptr<SlotCommands> slots;
    std::unique_ptr<SessionCommands> sessions;
    std::unique_ptr<CObjectBrowser> objectBrowser;

    // Features whose commands the pages' buttons reach.
    std::unique_ptr<RsaKeyPairCommands> rsaKeyPairCommands;
    std::unique_ptr<KeyOperationCommands> keyOperationCommands;
    std::unique_ptr<DigestCommands> digestCommands;
    std::unique_ptr<RandomCommands> randomCommands;
    std::unique_ptr<EcKeyPairCommands> ecKeyPairCommands;
    std::unique_ptr<CertificateImport> certificateImport;
    std::unique_ptr<Pkcs12Import> pkcs12Import;
    std::unique_ptr<SecretKeyGeneration> secretKeyGeneration;
    std::unique_ptr<DataObjectCreation> dataObjectCreation;
    std::unique_ptr<AttributeSetting> attributeSetting;

    std::unique_ptr<ObjectExportCommands> objectExport;
    std::unique_ptr<KeyCertificateCommands> keyCertificates;
    std::unique_ptr<TreeCommands> treeCommands;
    std::unique_ptr<RegisteredModulesMenu> registeredModules;
    std::unique_ptr<SelfTestCommands> selfTest;
};
