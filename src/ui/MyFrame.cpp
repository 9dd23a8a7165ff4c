#include "ui/MyFrame.h"

#include "cryptoki/CryptokiObject.h"
#include "ui/Events.h"
#include "ui/Ids.h"
#include "ui/MyAboutDialog.h"
#include "ui/MyLogWindow.h"
#include "ui/Prompts.h"
#include "ui/RegisteredModules.h"
#include "ui/Resources.h"
#include "ui/Settings.h"
#include "slots/SlotThread.h"
#include "sessions/SessionData.h"

#include "creation/CertificatePage.h"
#include "creation/DataObjectPage.h"
#include "creation/Pkcs12Page.h"
#include "creation/EcKeyPage.h"
#include "creation/EcKeyPairCommands.h"
#include "creation/RsaKeyPage.h"
#include "creation/RsaKeyPairCommands.h"
#include "creation/SecretKeyPage.h"
#include "creation/SetAttributePage.h"
#include "objects/ObjectBrowser.h"
#include "objects/ObjectExportCommands.h"
#include "objects/ObjectsPage.h"
#include "operations/DigestCommands.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationCommands.h"
#include "operations/KeyOperationPage.h"
#include "operations/RandomCommands.h"
#include "operations/RandomPage.h"
#include "sessions/SessionsPage.h"
#include "slots/SlotsPage.h"
#include "slots/TokensPage.h"
#include "ui/TreeCommands.h"

#include <wx/aui/auibook.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/filehistory.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/treectrl.h>

wxDEFINE_EVENT(EVT_SLOT_CHANGE, wxCommandEvent);
wxDEFINE_EVENT(EVT_WAIT_CALLED, wxCommandEvent);
wxDEFINE_EVENT(EVT_WAIT_RETURNED, wxCommandEvent);
wxDEFINE_EVENT(EVT_LOG_WINDOW_CLOSED, wxCommandEvent);

namespace {
const int firstRecentModuleId = 5051;
const int recentModuleCount = 9;
const wxSize frameSize(661, 552);
} // namespace

MyFrame::MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, wxConfigBase* config_,
                 const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style | wxTAB_TRAVERSAL, "frame"),
      config(config_), posX(pos.x), posY(pos.y)
{
    cryptoki = std::make_unique<CCryptoki>();

    // The notebook sits on a panel that fills the frame, with a 4-pixel border.
    auto* holder = new wxPanel(this, wxID_ANY);
    notebook = new wxAuiNotebook(holder, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);

    BuildMenus();
    CreateStatusBar(3);
    BuildPages();
    objectBrowser = std::make_unique<CObjectBrowser>(*this, *objectsPage);

    const int widths[3] = {-1, 150, 150};
    SetStatusWidths(3, widths);
    SetStatusText("Welcome to Keystead", 0);
    SetStatusText("No Slots", 1);
    SetStatusText("No Sessions", 2);

    auto* holderSizer = new wxBoxSizer(wxVERTICAL);
    holderSizer->Add(notebook, 1, wxEXPAND | wxALL, 4);
    holder->SetSizer(holderSizer);
    notebook->SetWindowStyleFlag(wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE |
                                 wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_WINDOWLIST_BUTTON);

    SetSize(frameSize);
    SetMinSize(frameSize);

    sessionRoot = sessionTree->AddRoot("No Sessions");
    objectRoot = objectTree->AddRoot(wxString());
    ResetTrees();

    slotTree->AssignImageList(ResourceImageList("slotsImgList"));
    sessionTree->AssignImageList(ResourceImageList("sessionsImgList"));
    objectTree->AssignImageList(ResourceImageList("objectsImgList"));

    auto history = std::make_unique<ModuleHistory>(recentModuleCount, firstRecentModuleId);
    history->UseMenu(GetMenuBar()->GetMenu(0));
    if (config)
        history->Load(*config);
    // The registered modules' submenu comes after the recent entries and stays last.
    registeredModules = std::make_unique<RegisteredModulesMenu>(*this, *GetMenuBar()->GetMenu(0));
    history->SetTrailingMenu(registeredModules.get());
    recentModules = std::move(history);

    logWindow = new MyLogWindow(this);
    logWindow->GetFrame()->SetIcon(ApplicationIcon());
    wxLog::SetActiveTarget(logWindow);
    wxLog::SetVerbose(true);
    wxLogVerbose("Keystead started");
    if (config)
    {
        const wxString problem = SettingsProblem(*config);
        if (!problem.empty())
            wxLogVerbose("%s", problem);
    }

    ConnectCommands();

    if (pos == wxDefaultPosition)
        Centre(wxBOTH);
}

MyFrame::~MyFrame()
{
    if (posX < 0)
        posX = 0;
    if (posY < 0)
        posY = 0;
    if (config)
    {
        config->Write("xpos", static_cast<long>(posX));
        config->Write("ypos", static_cast<long>(posY));
    }

    if (moduleInitialized)
    {
        const CK_RV rv = cryptoki->C_Finalize(nullptr);
        moduleInitialized = false;
        StopSlotMonitor(rv == CKR_OK);
    }
    if (moduleLibrary.IsLoaded())
        ReleaseModuleLibrary();

    // The log window stops being the log target (when it still is) before it
    // goes, and its frame with it.
    if (wxLog::GetActiveTarget() == logWindow)
        wxLog::SetActiveTarget(nullptr);
    delete logWindow;
    logWindow = nullptr;
    if (recentModules)
    {
        static_cast<ModuleHistory*>(recentModules.get())->SetTrailingMenu(nullptr);
        recentModules->RemoveMenu(GetMenuBar()->GetMenu(0));
    }
    recentModules.reset();
    objectBrowser.reset();
    cryptoki.reset();
}

void MyFrame::BuildMenus()
{
    auto* module = new wxMenu;
    module->Append(ID_LOAD, "Load", "Load a Pkcs#11 module file");
    module->Append(ID_INITIALIZE, "Initialize", "Initialize the Pkcs#11 module");
    module->Append(ID_INITIALIZE_WITH_ARGUMENTS, "Initialize With Arguments",
                   "Initialize the Pkcs#11 module with special arguments");
    module->Append(ID_MODULE_INFORMATION, "Module Information", "Get Pkcs#11 module information");
    module->Append(ID_FINALIZE, "Finalize", "Finalize the Pkcs#11 module");
    module->Append(ID_UNLOAD, "Unload", "Unload previously loaded Pkcs#11 module");
    module->AppendSeparator();
    module->Append(ID_QUIT, "Quit", wxString());

    auto* slots = new wxMenu;
    slots->Append(ID_UPDATE_SLOTS_INFORMATION, "Update Slots Information", "Update the slots list view");
    slots->AppendCheckItem(ID_DISABLE_WAIT_THREAD, "Disable WaitForSlotEvent calling thread",
                           "Don't start the thread that calls WaitForSlotEvent to update the slots state automatically");
    slots->AppendSeparator();
    slots->Append(ID_MENU_OPEN_RW_SESSION, "Open R/W Session", "Open a Read/Write session on the selected slot");
    slots->Append(ID_MENU_OPEN_RO_SESSION, "Open RO Session", "Open a Read Only session on the selected slot");
    slots->Append(ID_MENU_CLOSE_ALL_SESSIONS, "Close All Session", "Close all openned sessions on the selected slot");

    auto* sessions = new wxMenu;
    sessions->Append(ID_REFRESH_SESSIONS_LIST, "Refresh sessions list", "Update the sessions information on the list");
    sessions->Append(ID_MENU_CLOSE_SESSION, "Close session", "Close the current session");
    sessions->AppendSeparator();
    sessions->Append(ID_MENU_LOGIN, "Login", "Login to the current session");
    sessions->Append(ID_MENU_LOGOUT, "Logout", "Logout from the current session");
    sessions->Append(ID_MENU_CHANGE_PIN, "Change PIN", "Modify the PIN of the currently logged user");
    sessions->Append(ID_MENU_INIT_PIN, "Init PIN", "Initialize the normal user PIN (SO must be logged in)");

    auto* objects = new wxMenu;
    objects->Append(ID_MENU_FIND_ALL, "Find All", "Find All Objects using the current session");
    objects->Append(ID_MENU_FIND_TOKEN_OBJECTS, "Find Token Objects", "Find only Token Objects");
    objects->Append(ID_MENU_FIND_SESSION_OBJECTS, "Find Session Objects", "Find only session objects");
    objects->AppendSeparator();
    objects->Append(ID_MENU_DELETE, "Delete", "Delete selected object");
    objects->Append(ID_MENU_DELETE_ALL, "Delete All", "Delete all object on the list");
    ObjectExportCommands::AppendToMenu(*objects);

    auto* log = new wxMenu;
    log->AppendCheckItem(ID_LOG_WINDOW, "Log Window", "Show/Hide Loggin window");

    auto* help = new wxMenu;
    help->AppendSeparator();
    help->Append(wxID_ABOUT, "About", "About the Slotwise application");

    auto* bar = new wxMenuBar;
    bar->Append(module, "Module");
    bar->Append(slots, "Slots");
    bar->Append(sessions, "Sessions");
    bar->Append(objects, "Objects");
    bar->Append(log, "LOG");
    bar->Append(help, "Help");
    SetMenuBar(bar);
}

void MyFrame::BuildPages()
{
    slotsPage = new SlotsPage(notebook);
    tokensPage = new TokensPage(notebook);
    sessionsPage = new SessionsPage(notebook);
    objectsPage = new ObjectsPage(notebook);
    rsaKeyPage = new RsaKeyPage(notebook);
    secretKeyPage = new SecretKeyPage(notebook);
    pkcs12Page = new Pkcs12Page(notebook);
    certificatePage = new CertificatePage(notebook);
    dataObjectPage = new DataObjectPage(notebook);
    setAttributePage = new SetAttributePage(notebook);
    keyOperationPage = new KeyOperationPage(notebook);
    digestPage = new DigestPage(notebook);
    randomPage = new RandomPage(notebook);
    ecKeyPage = new EcKeyPage(notebook);

    slotTree = slotsPage->slotTree;
    sessionTree = sessionsPage->sessionTree;
    objectTree = objectsPage->objectTree;
    currentSessionChoice = sessionsPage->currentSessionChoice;

    notebook->AddPage(slotsPage, "Slots Management");
    notebook->AddPage(tokensPage, "Tokens Management");
    notebook->AddPage(sessionsPage, "Session Management");
    notebook->AddPage(objectsPage, "Objects Management");
    notebook->AddPage(rsaKeyPage, "RSA Key Pair Generation");
    notebook->AddPage(secretKeyPage, "Secret Key Generation");
    notebook->AddPage(pkcs12Page, "Pfx/Pkcs#12 Import");
    notebook->AddPage(certificatePage, "Certificate Import");
    notebook->AddPage(dataObjectPage, "Data Objects Import");
    notebook->AddPage(setAttributePage, "Set Object Attributes");
    notebook->AddPage(keyOperationPage, "Key Operation");
    notebook->AddPage(digestPage, "Digest Operation");
    notebook->AddPage(randomPage, "Random");
    notebook->AddPage(ecKeyPage, "EC Key Pair");
}

void MyFrame::ConnectCommands()
{
    Bind(wxEVT_MOVE, &MyFrame::OnMove, this);
    Bind(wxEVT_MENU, &MyFrame::OnQuit, this, ID_QUIT);
    Bind(wxEVT_MENU, &MyFrame::OnQuit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &MyFrame::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &MyFrame::OnLogWindow, this, ID_LOG_WINDOW);
    Bind(EVT_LOG_WINDOW_CLOSED, &MyFrame::OnLogWindowClosed, this);
    ConnectModuleCommands();
    ConnectTokenCommands();
    ConnectSessionCommands();
    objectBrowser->Connect(*this);
    Bind(wxEVT_BUTTON, &MyFrame::OnUpdateObjectAttributeValue, this, ID_UPDATE_ATTRIBUTE_VALUE);
    ConnectImportCommands();
    objectExport = std::make_unique<ObjectExportCommands>(*this, objectTree);
    objectExport->Connect(*this);
    treeCommands = std::make_unique<TreeCommands>(*this);
    treeCommands->Connect();
    registeredModules->Connect();

    rsaKeyPairCommands = std::make_unique<RsaKeyPairCommands>(*this, *rsaKeyPage);
    Bind(wxEVT_BUTTON, &RsaKeyPairCommands::OnGenerateRsaKeyPair, rsaKeyPairCommands.get(), ID_GENERATE_RSA_KEY_PAIR);
    keyOperationCommands = std::make_unique<KeyOperationCommands>(*this, *keyOperationPage);
    Bind(wxEVT_BUTTON, &KeyOperationCommands::OnPerformKeyOperation, keyOperationCommands.get(),
         ID_PERFORM_KEY_OPERATION);
    digestCommands = std::make_unique<DigestCommands>(*this, *digestPage);
    Bind(wxEVT_BUTTON, &DigestCommands::OnDigest, digestCommands.get(), ID_PERFORM_DIGEST);
    randomCommands = std::make_unique<RandomCommands>(*this, *randomPage);
    Bind(wxEVT_BUTTON, &RandomCommands::OnSeedRandom, randomCommands.get(), ID_SEED_RANDOM);
    Bind(wxEVT_BUTTON, &RandomCommands::OnGenerateRandom, randomCommands.get(), ID_GENERATE_RANDOM);
    Bind(wxEVT_BUTTON, &RandomCommands::OnSaveRandomToFile, randomCommands.get(), ID_SAVE_RANDOM_TO_FILE);
    ecKeyPairCommands = std::make_unique<EcKeyPairCommands>(*this, *ecKeyPage);
    Bind(wxEVT_BUTTON, &EcKeyPairCommands::OnGenerateEcKeyPair, ecKeyPairCommands.get(), ID_GENERATE_EC_KEY_PAIR);

    Bind(wxEVT_MENU, &MyFrame::OnRefreshSlots, this, ID_UPDATE_SLOTS_INFORMATION);
    Bind(wxEVT_BUTTON, &MyFrame::OnRefreshSlots, this, ID_REFRESH_SLOTS);
    Bind(EVT_WAIT_CALLED, &MyFrame::OnWaitCalledEvent, this);
    Bind(EVT_SLOT_CHANGE, &MyFrame::OnSlotChangeEvent, this);
    Bind(EVT_WAIT_RETURNED, &MyFrame::OnWaitReturnedEvent, this);
    // Bound last, so called first: passes the event on to the slot tree.
    Bind(EVT_SLOT_CHANGE, &MyFrame::OnSlotChangeForObjects, this);
}

void MyFrame::ShowPage(int index)
{
    notebook->SetSelection(index);
}

void MyFrame::ResetTrees()
{
    wxMutexLocker slots(slotTreeLock);
    wxMutexLocker sessions(sessionTreeLock);
    wxMutexLocker objects(objectTreeLock);

    slotTree->DeleteAllItems();
    sessionTree->DeleteChildren(sessionRoot);
    objectBrowser->Clear();
    slotRoot = slotTree->AddRoot("No Slots", 0);
    SetStatusText("No Slots", 1);
    SetStatusText("No Sessions", 2);
    currentSessionChoice->Clear();
}

void MyFrame::UpdateStatusCounts()
{
    wxMutexLocker slots(slotTreeLock);
    wxMutexLocker sessions(sessionTreeLock);

    const size_t sessionCount = sessionTree->GetChildrenCount(sessionRoot, false);
    const size_t slotCount = slotRoot.IsOk() ? slotTree->GetChildrenCount(slotRoot, false) : 0;
    SetStatusText(slotCount ? wxString::Format("%d slots present", static_cast<int>(slotCount)) : wxString("No Slots"), 1);
    SetStatusText(sessionCount ? wxString::Format("%d sessions opened", static_cast<int>(sessionCount))
                               : wxString("No Sessions"), 2);
    // The session list changed: an object tree listed by a session that has
    // ended goes with it.
    objectBrowser->SessionsChanged();
}

bool MyFrame::IsSessionOpen(CK_SESSION_HANDLE session) const
{
    for (unsigned int entry = 0; entry < currentSessionChoice->GetCount(); ++entry)
    {
        const auto* data = dynamic_cast<CSessionsListItemData*>(currentSessionChoice->GetClientObject(entry));
        if (data && data->sessionHandle == session)
            return true;
    }
    return false;
}

void MyFrame::OnSlotChangeForObjects(wxCommandEvent& event)
{
    // A removed token ends its sessions: the object tree they listed goes.
    objectBrowser->SlotChanged(static_cast<CK_SLOT_ID>(event.GetExtraLong()));
    event.Skip();
}

void MyFrame::OnUpdateObjectAttributeValue(wxCommandEvent& event)
{
    event.Skip();
    wxLogger(wxLOG_Debug, __FILE__, __LINE__, "MyFrame::OnUpdateObjectAttributeValue", "MyFrame")
        .Log("%s", "Event handler (MyFrame::OnUpdateObjectAttributeValue) not implemented yet");
}

void MyFrame::OnMove(wxMoveEvent& event)
{
    posX = event.GetPosition().x;
    posY = event.GetPosition().y;
    event.Skip();
}

void MyFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void MyFrame::OnAbout(wxCommandEvent&)
{
    MyAboutDialog dialog(this, wxID_ANY, "About Keystead 64-Bit");
    dialog.SetAboutText(MyAboutDialog::AboutText());
    CurrentPrompts().RunDialog(dialog);
}

void MyFrame::OnLogWindow(wxCommandEvent& event)
{
    logWindow->Show(event.IsChecked());
}

void MyFrame::OnLogWindowClosed(wxCommandEvent&)
{
    GetMenuBar()->GetMenu(4)->FindItemByPosition(0)->Check(false);
}
