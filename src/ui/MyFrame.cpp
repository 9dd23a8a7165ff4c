/*
 * Builds the main window and joins its parts. The constructor keeps a fixed order: menus and pages
 * first, then the command objects that refer to them, then the log window, and last the event
 * bindings that call into those objects. From there a menu or button event reaches the frame and
 * is handled by the object it was bound to. The trees are reset, and the slot and session counts
 * read, under the trees' locks. The destructor saves the position and shuts the module down before
 * it frees the log window and the module host.
 */
#include "ui/MyFrame.h"
#include "vocab/Names.h"

#include "cryptoki/CryptokiObject.h"
#include "module/ModuleHost.h"
#include "operations/SelfTestCommands.h"
#include "common/Events.h"
#include "ui/FrameWiring.h"
#include "common/Ids.h"
#include "ui/CallStatisticsWindow.h"
#include "ui/MyAboutDialog.h"
#include "ui/MyLogWindow.h"
#include "common/Prompts.h"
#include "ui/RegisteredModules.h"
#include "ui/Resources.h"
#include "ui/Settings.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"

#include "creation/CertificateImport.h"
#include "creation/CertificatePage.h"
#include "creation/DataObjectCreation.h"
#include "creation/DataObjectPage.h"
#include "creation/Pkcs12Import.h"
#include "creation/Pkcs12Page.h"
#include "creation/EcKeyPage.h"
#include "creation/EcKeyPairCommands.h"
#include "creation/KeyCertificateCommands.h"
#include "creation/RsaKeyPage.h"
#include "creation/RsaKeyPairCommands.h"
#include "creation/SecretKeyGeneration.h"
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


namespace {
// Together with recentModuleCount this gives the ids 5051 to 5059, the range that
// ConnectModuleCommands() binds to OnRecentModule; a change to one needs the same change in the
// other.
const int firstRecentModuleId = 5051;
const int recentModuleCount = 9;
// Both the starting and the smallest size; the constructor applies it over the size it was given.
const wxSize frameSize(661, 552);
} // namespace

// config may be null, so each read or write through it here is tested first. posX and posY start
// from the given position, follow the window through the move event and are saved by the
// destructor.
MyFrame::MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, wxConfigBase* config_,
                 const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style | wxTAB_TRAVERSAL, "frame"),
      config(config_), posX(pos.x), posY(pos.y)
{
    wiring = std::make_unique<FrameWiring>(*this, config, objectTreeLock);

    // The notebook sits on a panel that fills the frame, with a 4-pixel border.
    auto* holder = new wxPanel(this, wxID_ANY);
    // Made before BuildPages(), whose pages are its children. It is itself a child of the panel,
    // so wxWidgets deletes them all with the frame.
    notebook = new wxAuiNotebook(holder, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);

    BuildMenus();
    CreateStatusBar(3);
    BuildPages();
    CreateParts();

    // The first field takes what the two fixed ones leave: about 361 pixels of a 661-pixel frame,
    // less borders. Field 1 shows the slot count and field 2 the session count.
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

    pages.objectsPage->objectTree->AddRoot(wxString());
    // Needs the parts made by CreateParts(): it locks and clears through slots, sessions and
    // objectBrowser.
    ResetTrees();

    // Each tree icon with its 2x image: sharp on a display scaled by 2.
    pages.slotsPage->slotTree->SetImages(ResourceImages("slotsImgList"));
    pages.sessionsPage->sessionTree->SetImages(ResourceImages("sessionsImgList"));
    pages.objectsPage->objectTree->SetImages(ResourceImages("objectsImgList"));

    logWindow = new MyLogWindow(this);
    logWindow->GetFrame()->SetIcons(ApplicationIcons());
    // The target and the verbose switch are set before the first message: wxLogVerbose drops its
    // text while verbose logging is off, and an earlier message would not reach this window.
    wxLog::SetActiveTarget(logWindow);
    wxLog::SetVerbose(true);
    wxLogVerbose("Keystead started");
    if (config)
    {
        const wxString problem = SettingsProblem(*config);
        // Passed as an argument to "%s", so that a percent sign in the text is printed and not
        // taken for a format.
        if (!problem.empty())
            wxLogVerbose("%s", problem);
    }

    ConnectCommands();

    // Comes after SetSize(), so the centring uses the final size; a position given by the caller
    // is kept.
    if (pos == wxDefaultPosition)
        Centre(wxBOTH);
}

// Makes the objects behind the commands. It needs the menu bar, for menu 0, and the pages, whose
// pointers are dereferenced here. SlotCommands comes before SessionCommands and TreeCommands,
// which take a reference to it.
void MyFrame::CreateParts()
{
    // The recent modules sit in the Module menu; the registered modules' submenu
    // comes after them and stays last.
    auto history = std::make_unique<ModuleHistory>(recentModuleCount, firstRecentModuleId);
    // The menu is attached before Load(), which puts the stored entries into the menus it knows.
    history->UseMenu(GetMenuBar()->GetMenu(0));
    if (config)
        history->Load(*config);
    module = std::make_unique<ModuleHost>(*wiring, *history);
    registeredModules = std::make_unique<RegisteredModulesMenu>(*this, *module, *GetMenuBar()->GetMenu(0));
    history->SetTrailingMenu(registeredModules.get());
    // Moving the unique_ptr does not move the history itself, so the reference given to ModuleHost
    // still names the same object.
    recentModules = std::move(history);

    slots = std::make_unique<SlotCommands>(*wiring, *pages.slotsPage, *pages.tokensPage);
    sessions = std::make_unique<SessionCommands>(*wiring, *pages.sessionsPage, *slots);
    objectBrowser = std::make_unique<CObjectBrowser>(*wiring, *pages.objectsPage);

    rsaKeyPairCommands = std::make_unique<RsaKeyPairCommands>(*wiring, *pages.rsaKeyPage);
    keyOperationCommands = std::make_unique<KeyOperationCommands>(*wiring, *pages.keyOperationPage);
    digestCommands = std::make_unique<DigestCommands>(*wiring, *pages.digestPage);
    randomCommands = std::make_unique<RandomCommands>(*wiring, *pages.randomPage);
    ecKeyPairCommands = std::make_unique<EcKeyPairCommands>(*wiring, *pages.ecKeyPage);
    certificateImport = std::make_unique<CertificateImport>(*wiring, *pages.certificatePage);
    pkcs12Import = std::make_unique<Pkcs12Import>(*wiring, *pages.pkcs12Page);
    secretKeyGeneration = std::make_unique<SecretKeyGeneration>(*wiring, *pages.secretKeyPage);
    dataObjectCreation = std::make_unique<DataObjectCreation>(*wiring, *pages.dataObjectPage);
    attributeSetting = std::make_unique<AttributeSetting>(*wiring, *pages.setAttributePage);
    objectExport = std::make_unique<ObjectExportCommands>(*wiring, pages.objectsPage->objectTree);
    keyCertificates = std::make_unique<KeyCertificateCommands>(*wiring, pages.objectsPage->objectTree);
    selfTest = std::make_unique<SelfTestCommands>(*wiring);
    treeCommands = std::make_unique<TreeCommands>(*wiring, *slots, pages.sessionsPage->sessionTree,
                                                  pages.objectsPage->objectTree);

    // The pages that follow the current session's token, in this order.
    sessions->AddListener(*keyOperationCommands);
    sessions->AddListener(*secretKeyGeneration);
    sessions->AddListener(*digestCommands);
    sessions->AddListener(*ecKeyPairCommands);
}

CallStatisticsWindow& MyFrame::CallStatisticsView()
{
    if (!callStatistics)
        callStatistics = new CallStatisticsWindow(this, CallStatistics::Module());
    return *callStatistics;
}

void MyFrame::ShowCallStatistics()
{
    CallStatisticsView().Present();
}

FrameServices& MyFrame::Services()
{
    return *wiring;
}

// Takes the frame apart while its menu bar and pages still exist: wxWidgets deletes the child
// windows in the base class destructor, after this body.
MyFrame::~MyFrame()
{
    // A negative coordinate is saved as 0: a window left at x = -200 is stored with xpos 0, and so
    // is one still at the default of -1.
    if (posX < 0)
        posX = 0;
    if (posY < 0)
        posY = 0;
    if (config)
    {
        config->Write("xpos", static_cast<long>(posX));
        config->Write("ypos", static_cast<long>(posY));
    }

    module->SetQuitting();
    module->Shutdown();

    // The log window stops being the log target (when it still is) before it
    // goes, and its frame with it.
    if (wxLog::GetActiveTarget() == logWindow)
        wxLog::SetActiveTarget(nullptr);
    delete logWindow;
    logWindow = nullptr;
    if (recentModules)
    {
        // The history was given bare pointers to the registered modules' menu and to the Module
        // menu, so both are withdrawn before it is freed. The cast holds because CreateParts()
        // stores a ModuleHistory in recentModules.
        static_cast<ModuleHistory*>(recentModules.get())->SetTrailingMenu(nullptr);
        recentModules->RemoveMenu(GetMenuBar()->GetMenu(0));
    }
    recentModules.reset();
    objectBrowser.reset();
    module.reset();
    // Prompts silenced by a Quit in the middle of a command speak again.
    SilencePrompts(false);
}

// The locals module, slots and sessions hide the members of the same names, which are not made
// until CreateParts() runs. The order of the menus on the bar matters: CreateParts() and the
// destructor find the Module menu at 0, and ConnectCommands() finds the LOG menu at 4. The bar
// takes ownership of the menus, and the frame of the bar.
void MyFrame::BuildMenus()
{
    auto* module = new wxMenu;
    module->Append(ID_LOAD, "&Load", "Load a Pkcs#11 module file");
    module->Append(ID_INITIALIZE, "&Initialize", "Initialize the Pkcs#11 module");
    module->Append(ID_INITIALIZE_WITH_ARGUMENTS, "Initialize &With Arguments",
                   "Initialize the Pkcs#11 module with special arguments");
    module->Append(ID_MODULE_INFORMATION, "Module In&formation", "Get Pkcs#11 module information");
    module->Append(ID_SELF_TEST, "Self-&Test...",
                   "Try the token's mechanisms with session keys and check the results with OpenSSL");
    module->Append(ID_FINALIZE, "Fi&nalize", "Finalize the Pkcs#11 module");
    module->Append(ID_UNLOAD, "&Unload", "Unload previously loaded Pkcs#11 module");
    module->AppendSeparator();
    module->Append(ID_QUIT, "&Quit\tCtrl+Q", wxString());

    auto* slots = new wxMenu;
    slots->Append(ID_UPDATE_SLOTS_INFORMATION, "&Update Slots Information", "Update the slots list view");
    slots->AppendCheckItem(ID_DISABLE_WAIT_THREAD, "&Disable WaitForSlotEvent calling thread",
                           "Don't start the thread that calls WaitForSlotEvent to update the slots state automatically");
    slots->AppendSeparator();
    slots->Append(ID_MENU_OPEN_RW_SESSION, "Open R/&W Session", "Open a Read/Write session on the selected slot");
    slots->Append(ID_MENU_OPEN_RO_SESSION, "Open R&O Session", "Open a Read Only session on the selected slot");
    slots->Append(ID_MENU_CLOSE_ALL_SESSIONS, "&Close All Session", "Close all openned sessions on the selected slot");

    auto* sessions = new wxMenu;
    sessions->Append(ID_REFRESH_SESSIONS_LIST, "&Refresh sessions list", "Update the sessions information on the list");
    sessions->Append(ID_MENU_CLOSE_SESSION, "&Close session", "Close the current session");
    sessions->AppendSeparator();
    sessions->Append(ID_MENU_LOGIN, "&Login", "Login to the current session");
    sessions->Append(ID_MENU_LOGOUT, "Log&out", "Logout from the current session");
    sessions->Append(ID_MENU_CHANGE_PIN, "Change &PIN", "Modify the PIN of the currently logged user");
    sessions->Append(ID_MENU_INIT_PIN, "&Init PIN", "Initialize the normal user PIN (SO must be logged in)");

    auto* objects = new wxMenu;
    objects->Append(ID_MENU_FIND_ALL, "Find &All", "Find All Objects using the current session");
    objects->Append(ID_MENU_FIND_TOKEN_OBJECTS, "Find &Token Objects", "Find only Token Objects");
    objects->Append(ID_MENU_FIND_SESSION_OBJECTS, "Find &Session Objects", "Find only session objects");
    objects->AppendSeparator();
    objects->Append(ID_MENU_DELETE, "&Delete", "Delete selected object");
    objects->Append(ID_MENU_DELETE_ALL, "Delete A&ll", "Delete all object on the list");
    // A static call, since the objectExport object does not exist yet.
    ObjectExportCommands::AppendToMenu(*objects);

    auto* log = new wxMenu;
    // Has to stay the first item: the handler of EVT_LOG_WINDOW_CLOSED finds it by position 0.
    log->AppendCheckItem(ID_LOG_WINDOW, "&Log Window", "Show/Hide Loggin window");
    log->Append(ID_CALL_STATISTICS, "Call &Statistics", "Calls, failures and times of each module function");
    log->AppendCheckItem(ID_SHOW_DURATIONS, "Show &Durations", "Add each call's duration to its last line in the log");

    auto* help = new wxMenu;
    help->AppendSeparator();
    help->Append(wxID_ABOUT, "&About", "About the Slotwise application");

    auto* bar = new wxMenuBar;
    bar->Append(module, "&Module");
    bar->Append(slots, "&Slots");
    bar->Append(sessions, "S&essions");
    bar->Append(objects, "&Objects");
    bar->Append(log, "&LOG");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

// The pages belong to the notebook as child windows; the pointers kept in pages only refer to
// them, and CreateParts() hands them to the command objects.
void MyFrame::BuildPages()
{
    pages.slotsPage = new SlotsPage(notebook);
    pages.tokensPage = new TokensPage(notebook);
    pages.sessionsPage = new SessionsPage(notebook);
    pages.objectsPage = new ObjectsPage(notebook);
    pages.rsaKeyPage = new RsaKeyPage(notebook);
    pages.secretKeyPage = new SecretKeyPage(notebook);
    pages.pkcs12Page = new Pkcs12Page(notebook);
    pages.certificatePage = new CertificatePage(notebook);
    pages.dataObjectPage = new DataObjectPage(notebook);
    pages.setAttributePage = new SetAttributePage(notebook);
    pages.keyOperationPage = new KeyOperationPage(notebook);
    pages.digestPage = new DigestPage(notebook);
    pages.randomPage = new RandomPage(notebook);
    pages.ecKeyPage = new EcKeyPage(notebook);

    // The order of these calls is the order of the tabs at the start. The user can drag tabs
    // elsewhere, so a position does not identify a page for good.
    notebook->AddPage(pages.slotsPage, "Slots Management");
    notebook->AddPage(pages.tokensPage, "Tokens Management");
    notebook->AddPage(pages.sessionsPage, "Session Management");
    notebook->AddPage(pages.objectsPage, "Objects Management");
    notebook->AddPage(pages.rsaKeyPage, "RSA Key Pair Generation");
    notebook->AddPage(pages.secretKeyPage, "Secret Key Generation");
    notebook->AddPage(pages.pkcs12Page, "Pfx/Pkcs#12 Import");
    notebook->AddPage(pages.certificatePage, "Certificate Import");
    notebook->AddPage(pages.dataObjectPage, "Data Objects Import");
    notebook->AddPage(pages.setAttributePage, "Set Object Attributes");
    notebook->AddPage(pages.keyOperationPage, "Key Operation");
    notebook->AddPage(pages.digestPage, "Digest Operation");
    notebook->AddPage(pages.randomPage, "Random");
    notebook->AddPage(pages.ecKeyPage, "EC Key Pair");
}

// Runs after CreateParts(), because it dereferences the parts and binds bare pointers to them: a
// bound part has to live as long as its events can arrive. Where two handlers share an event and
// id, the one bound later is called first, and the earlier one runs only if that one calls Skip().
void MyFrame::ConnectCommands()
{
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        posX = event.GetPosition().x;
        posY = event.GetPosition().y;
        event.Skip();
    });
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, ID_QUIT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, wxID_EXIT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        MyAboutDialog dialog(this, wxID_ANY, "About Keystead 64-Bit");
        dialog.SetAboutText(MyAboutDialog::AboutText());
        CurrentPrompts().RunDialog(dialog);
    }, wxID_ABOUT);
    // IsChecked() is the state after the click, so one handler both shows and hides the window.
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) { logWindow->Show(event.IsChecked()); }, ID_LOG_WINDOW);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowCallStatistics(); }, ID_CALL_STATISTICS);
    // Durations start off, as the menu's item does.
    CCryptoki::SetShowDurations(false);
    Bind(wxEVT_MENU, [](wxCommandEvent& event) { CCryptoki::SetShowDurations(event.IsChecked()); },
         ID_SHOW_DURATIONS);
    // Closing the log window itself leaves the tick in the menu, so it is removed here: counting
    // from 0, menu 4 is LOG and its item 0 is Log Window. Otherwise the next click on the item
    // would only untick it instead of showing the window.
    Bind(EVT_LOG_WINDOW_CLOSED,
         [this](wxCommandEvent&) { GetMenuBar()->GetMenu(4)->FindItemByPosition(0)->Check(false); });
    module->Connect(*this);
    selfTest->Connect(*this);
    slots->Connect(*this);
    sessions->Connect(*this);
    objectBrowser->Connect(*this);
    Bind(wxEVT_BUTTON, [](wxCommandEvent& event) {
        event.Skip();
        wxLogger(wxLOG_Debug, __FILE__, __LINE__, "MyFrame::OnUpdateObjectAttributeValue", "MyFrame")
            .Log("%s", "Event handler (MyFrame::OnUpdateObjectAttributeValue) not implemented yet");
    }, ID_UPDATE_ATTRIBUTE_VALUE);
    // Button and combo box events travel up from a page to the frame, so they can be bound here by
    // id and handled by the object behind that page.
    Bind(wxEVT_BUTTON, &CertificateImport::OnCreateCertificate, certificateImport.get(), ID_CERT_CREATE);
    Bind(wxEVT_BUTTON, &Pkcs12Import::OnChoosePkcs12File, pkcs12Import.get(), ID_PKCS12_CHOOSE_FILE);
    Bind(wxEVT_BUTTON, &Pkcs12Import::OnImportPkcs12, pkcs12Import.get(), ID_PKCS12_IMPORT);
    Bind(wxEVT_BUTTON, &SecretKeyGeneration::OnGenerateSecretKey, secretKeyGeneration.get(), ID_GENERATE_SECRET_KEY);
    Bind(wxEVT_COMBOBOX, &SecretKeyGeneration::OnSecretKeyMechanismSelected, secretKeyGeneration.get(),
         ID_SECRET_KEY_MECHANISM);
    Bind(wxEVT_BUTTON, &DataObjectCreation::OnCreateDataObject, dataObjectCreation.get(), ID_DATA_OBJECT_CREATE);
    Bind(wxEVT_BUTTON, &AttributeSetting::OnSetAttributeValue, attributeSetting.get(), ID_SET_ATTRIBUTE_VALUE);
    objectExport->Connect(*this);
    keyCertificates->Connect(*this);
    treeCommands->Connect();
    registeredModules->Connect();

    Bind(wxEVT_BUTTON, &RsaKeyPairCommands::OnGenerateRsaKeyPair, rsaKeyPairCommands.get(), ID_GENERATE_RSA_KEY_PAIR);
    Bind(wxEVT_BUTTON, &KeyOperationCommands::OnPerformKeyOperation, keyOperationCommands.get(),
         ID_PERFORM_KEY_OPERATION);
    Bind(wxEVT_COMBOBOX, &KeyOperationCommands::OnKeyOperationSelected, keyOperationCommands.get(), ID_KEY_OPERATION);
    Bind(wxEVT_BUTTON, &DigestCommands::OnDigest, digestCommands.get(), ID_PERFORM_DIGEST);
    Bind(wxEVT_BUTTON, &RandomCommands::OnSeedRandom, randomCommands.get(), ID_SEED_RANDOM);
    Bind(wxEVT_BUTTON, &RandomCommands::OnGenerateRandom, randomCommands.get(), ID_GENERATE_RANDOM);
    Bind(wxEVT_BUTTON, &RandomCommands::OnSaveRandomToFile, randomCommands.get(), ID_SAVE_RANDOM_TO_FILE);
    Bind(wxEVT_BUTTON, &EcKeyPairCommands::OnGenerateEcKeyPair, ecKeyPairCommands.get(), ID_GENERATE_EC_KEY_PAIR);

    // Bound last, so called first: a removed token ends its sessions, and the
    // object tree they listed goes; then the event goes on to the slot tree.
    Bind(EVT_SLOT_CHANGE, [this](wxCommandEvent& event) {
        // The event carries the slot's id in its extra long, hence the cast back to CK_SLOT_ID.
        objectBrowser->SlotChanged(static_cast<CK_SLOT_ID>(event.GetExtraLong()));
        event.Skip();
    });
}

// Clears the trees as one step: all three locks are taken first and held to the end. The order is
// slot, session, object, and UpdateStatusCounts() takes the first two in the same order; keeping
// to it prevents two threads from each waiting for a lock the other holds.
void MyFrame::ResetTrees()
{
    wxMutexLocker slotLock(slots->TreeLock());
    wxMutexLocker sessionLock(sessions->TreeLock());
    wxMutexLocker objectLock(objectTreeLock);

    slots->Reset();
    sessions->Reset();
    objectBrowser->Clear();
    SetStatusText("No Slots", 1);
    SetStatusText("No Sessions", 2);
}

// Both counts are read while both locks are held, so the two status fields describe the same
// moment.
void MyFrame::UpdateStatusCounts()
{
    wxMutexLocker slotLock(slots->TreeLock());
    wxMutexLocker sessionLock(sessions->TreeLock());

    const size_t sessionCount = sessions->SessionCount();
    const size_t slotCount = slots->SlotCount();
    // Texts made without printf-style formatting: every refresh sets them.
    SetStatusText(slotCount ? SignedDec(slotCount) + L" slots present" : wxString("No Slots"), 1);
    SetStatusText(sessionCount ? SignedDec(sessionCount) + L" sessions opened" : wxString("No Sessions"), 2);
    // The session list changed: an object tree listed by a session that has
    // ended goes with it.
    objectBrowser->SessionsChanged();
}
