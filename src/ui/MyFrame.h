// The main window: menus, the notebook with its fourteen pages, the slot, session
// and object trees with their locks, the status bar, the log window, and the
// module state with its call layer. Handlers of the pages' commands live with
// their feature; the frame coordinates.
#pragma once

#include <memory>
#include <wx/dynlib.h>
#include <wx/frame.h>
#include <wx/thread.h>
#include <wx/treebase.h>

#include <p11-kit/pkcs11.h>

#include "sessions/MechanismChoices.h"
#include "ui/FrameServices.h"

class CCryptoki;
class CObjectBrowser;
class CSlotThread;
class CSlotsListItemData;
class CSessionsListItemData;
class MyLogWindow;
class wxAuiNotebook;
class wxConfigBase;
class wxFileHistory;
class wxTreeCtrl;
class wxComboBox;
class wxMoveEvent;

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
class TreeCommands;
class RegisteredModulesMenu;

// Notebook page indices, in the order the pages are added.
enum PageIndex
{
    PAGE_SLOTS, PAGE_TOKENS, PAGE_SESSIONS, PAGE_OBJECTS, PAGE_RSA_KEY_PAIR, PAGE_SECRET_KEY,
    PAGE_PKCS12, PAGE_CERTIFICATE, PAGE_DATA_OBJECTS, PAGE_SET_ATTRIBUTES, PAGE_KEY_OPERATION,
    PAGE_DIGEST, PAGE_RANDOM, PAGE_EC_KEY_PAIR, PAGE_COUNT
};

class MyFrame : public wxFrame, public FrameServices
{
public:
    MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, wxConfigBase* config,
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = wxDEFAULT_FRAME_STYLE);
    ~MyFrame() override;

    // "Keystead 64-Bit v1.3.22", two blanks, "By Vantrel".
    static wxString ApplicationTitle() { return "Keystead 64-Bit v1.3.22  By Vantrel"; }

    // Empties the three trees and returns to the state before any slot was listed.
    void ResetTrees();
    // Rewrites status fields 1 and 2 from the slot and session trees.
    void UpdateStatusCounts() override;
    // Brings the page with the given index to the front.
    void ShowPage(int index) override;

    // FrameServices: what the features reach through the frame.
    wxWindow* Window() override { return this; }
    bool VendorAttributes() const override { return vendorAttributes; }
    wxMutex& ObjectTreeLock() override { return objectTreeLock; }
    wxMutex& SessionTreeLock() override { return sessionTreeLock; }
    bool IsSessionOpen(CK_SESSION_HANDLE session) const override;

    // Module guard: false, after the warning, when no module is loaded.
    bool RequireModule() override;
    bool IsModuleLoaded() const { return moduleLibrary.IsLoaded(); }
    // Loads and binds the module at path; reports failures itself.
    void LoadModule(const wxString& path);
    // Calls C_Initialize with args (null: plain) and brings the views up.
    void InitializeModule(void* args);

    // Slot tree.
    void RefreshSlotTree();
    void AddSlotNode(CK_SLOT_ID slotID);
    void FillSlotDetails(const wxTreeItemId& node, CK_SLOT_ID slotID, const CK_SLOT_INFO& info,
                         CSlotsListItemData* data);
    void UpdateSlotNode(CK_SLOT_ID slotID);

    // Slot-event monitor.
    void StartSlotMonitor();
    // Waits a bounded time for the monitor to end after C_Finalize (a short one
    // when C_Finalize failed and the module's wait is unlikely to return).
    void StopSlotMonitor(bool finalized = true);
    void OnWaitCalledEvent(wxCommandEvent& event);
    void OnSlotChangeEvent(wxCommandEvent& event);
    void OnWaitReturnedEvent(wxCommandEvent& event);

    // Sessions and the current session (sessions/), token initialization
    // (slots/TokenInit.cpp) and the mechanism choices that follow the current session.
    // Current-session guard: the selected session's data, or null after telling
    // the user why. The two halves serve handlers that do something in between.
    CSessionsListItemData* RequireCurrentSession() override;
    bool RequireOpenedSession() override;                    // "No session opened yet"
    CSessionsListItemData* RequireSelectedSession() override; // no selection, or an entry without data
    // The selected entry's data, silently null when there is none.
    CSessionsListItemData* CurrentSessionData() const;
    void OpenSession(bool readWrite);
    void CloseAllSessions();
    void CloseCurrentSession();
    // After entries left the current-session choice: shows the first one, or
    // nothing when none is left.
    void KeepCurrentSessionShown();
    void RefreshSessions();
    void FillSessionInfo(CK_SESSION_HANDLE session, const wxTreeItemId& node);
    void RefillMechanismChoices();
    void OnKeyOperationSelected(wxCommandEvent& event);
    void OnSecretKeyMechanismSelected(wxCommandEvent& event);

    CCryptoki& Cryptoki() override { return *cryptoki; }
    // The Objects Management page's commands.
    CObjectBrowser& ObjectBrowser() { return *objectBrowser; }
    MyLogWindow* LogWindow() { return logWindow; }
    wxAuiNotebook* Notebook() { return notebook; }
    wxFileHistory* RecentModules() { return recentModules.get(); }
    // Export and copy commands of the object tree, copying from the trees, and
    // the Module menu's registered modules.
    ObjectExportCommands& ObjectExport() { return *objectExport; }
    TreeCommands& TreeCopy() { return *treeCommands; }
    RegisteredModulesMenu& RegisteredModules() { return *registeredModules; }
    wxPoint TrackedPosition() const { return wxPoint(posX, posY); }

    // Pages, in notebook order.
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

    // The three trees (owned by their pages) and their roots.
    wxTreeCtrl* slotTree = nullptr;
    wxTreeCtrl* sessionTree = nullptr;
    wxTreeCtrl* objectTree = nullptr;
    wxTreeItemId slotRoot;
    wxTreeItemId sessionRoot;
    wxTreeItemId objectRoot;
    wxComboBox* currentSessionChoice = nullptr;

    // Recursive locks guarding the trees and their item data; taken in the order
    // slot, session, object and released in reverse.
    wxMutex slotTreeLock{wxMUTEX_RECURSIVE};
    wxMutex sessionTreeLock{wxMUTEX_RECURSIVE};
    wxMutex objectTreeLock{wxMUTEX_RECURSIVE};

    // Module state.
    wxDynamicLibrary moduleLibrary;
    wxString moduleFileName;
    bool moduleInitialized = false;
    bool vendorAttributes = false;
    CSlotThread* slotMonitor = nullptr;
    // Set when a monitor was abandoned inside the module's wait: the library is
    // then never unloaded, since a thread may still run its code.
    bool moduleStaysMapped = false;
    // Unloads the module library, or only forgets it when it must stay mapped.
    void ReleaseModuleLibrary();

private:
    void BuildMenus();
    void BuildPages();
    void ConnectCommands();
    void ConnectModuleCommands();
    void ConnectTokenCommands();    // slots/TokenInit.cpp
    void ConnectSessionCommands();  // sessions/
    void ConnectImportCommands();   // creation/ImportCommands.cpp

    void OnMove(wxMoveEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnLogWindow(wxCommandEvent& event);
    void OnLogWindowClosed(wxCommandEvent& event);
    void OnUpdateObjectAttributeValue(wxCommandEvent& event);
    void OnSlotChangeForObjects(wxCommandEvent& event);

    // Module commands.
    void OnLoad(wxCommandEvent& event);
    void OnRecentModule(wxCommandEvent& event);
    void OnInitialize(wxCommandEvent& event);
    void OnInitializeWithArguments(wxCommandEvent& event);
    void OnModuleInformation(wxCommandEvent& event);
    void OnFinalize(wxCommandEvent& event);
    void OnUnload(wxCommandEvent& event);
    void OnRefreshSlots(wxCommandEvent& event);

    // Token initialization and session commands.
    void OnInitializeToken(wxCommandEvent& event);
    void OnOpenReadOnlySession(wxCommandEvent& event);
    void OnOpenReadWriteSession(wxCommandEvent& event);
    void OnCloseAllSessions(wxCommandEvent& event);
    void OnCloseSession(wxCommandEvent& event);
    void OnRefreshSessions(wxCommandEvent& event);
    void OnCurrentSessionChanged(wxCommandEvent& event);
    void OnLogin(wxCommandEvent& event);
    void OnLogout(wxCommandEvent& event);
    void OnChangePin(wxCommandEvent& event);
    void OnInitPin(wxCommandEvent& event);
    // Family the Key Operation page's mechanism list was built for.
    KeyOperationFamily keyOperationFamily = KeyOperationFamily::None;


    wxConfigBase* config;
    int posX = 0;
    int posY = 0;
    wxAuiNotebook* notebook = nullptr;
    std::unique_ptr<wxFileHistory> recentModules;
    std::unique_ptr<CCryptoki> cryptoki;
    std::unique_ptr<CObjectBrowser> objectBrowser;
    MyLogWindow* logWindow = nullptr;

    // Features whose commands the pages' buttons reach.
    std::unique_ptr<RsaKeyPairCommands> rsaKeyPairCommands;
    std::unique_ptr<KeyOperationCommands> keyOperationCommands;
    std::unique_ptr<DigestCommands> digestCommands;
    std::unique_ptr<RandomCommands> randomCommands;
    std::unique_ptr<EcKeyPairCommands> ecKeyPairCommands;

    // Commands of the certificate, PKCS#12, secret key, data object and attribute pages.
    struct ImportFeatures
    {
        explicit ImportFeatures(MyFrame& frame);
        ~ImportFeatures();
        std::unique_ptr<CertificateImport> certificate;
        std::unique_ptr<Pkcs12Import> pkcs12;
        std::unique_ptr<SecretKeyGeneration> secretKey;
        std::unique_ptr<DataObjectCreation> dataObject;
        std::unique_ptr<AttributeSetting> attribute;
    };
    std::unique_ptr<ImportFeatures> imports;

    std::unique_ptr<ObjectExportCommands> objectExport;
    std::unique_ptr<TreeCommands> treeCommands;
    std::unique_ptr<RegisteredModulesMenu> registeredModules;
};
