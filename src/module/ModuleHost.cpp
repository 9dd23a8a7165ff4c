// The Module menu's commands and the module's life: load, initialize,
// information, finalize, unload, and the slot-event monitor that waits in it.
#include "module/ModuleHost.h"

#include "cryptoki/CallStatistics.h"
#include "cryptoki/CryptokiObject.h"
#include "cryptoki/FixedText.h"
#include "cryptoki/InitArgs.h"
#include "cryptoki/ModuleThread.h"
#include "module/ModuleCallWaiter.h"
#include "module/MyInitDialog.h"
#include "slots/SlotThread.h"
#include "common/BusyCursor.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "common/WaitingLoop.h"
#include "vocab/Names.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

// The loader's description of the last failure: first letter lower-cased,
// trailing line break removed.
wxString LoaderDescription(const char* error)
{
    wxString text = error ? wxString::FromUTF8(error) : wxString("unknown error");
    while (!text.empty() && (text.Last() == '\n' || text.Last() == '\r'))
        text.RemoveLast();
    if (!text.empty())
        text[0] = wxTolower(text[0]);
    return text;
}

enum class LoadFailure { WrongClass, MissingDependency, Other };

// The machine this program runs on, as ELF headers name it.
#if defined(__x86_64__)
const uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
const uint16_t kThisMachine = EM_AARCH64;
#elif defined(__i386__)
const uint16_t kThisMachine = EM_386;
#else
const uint16_t kThisMachine = EM_NONE;
#endif

// True when the file is an ELF object of another class or another processor:
// the loader reports such a library as a file it cannot find.
bool IsForeignElf(const wxString& path)
{
    unsigned char header[EI_NIDENT + 4] = {};
    FILE* file = fopen(path.fn_str(), "rb");
    if (!file)
        return false;
    const size_t read = fread(header, 1, sizeof header, file);
    fclose(file);
    if (read < sizeof header || memcmp(header, ELFMAG, SELFMAG) != 0)
        return false;
    if (header[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
        return true;
    if (kThisMachine == EM_NONE)
        return false;
    // e_machine follows e_type, right after the identification bytes.
    const uint16_t machine = header[EI_DATA] == ELFDATA2MSB
                                 ? static_cast<uint16_t>(header[EI_NIDENT + 2] << 8 | header[EI_NIDENT + 3])
                                 : static_cast<uint16_t>(header[EI_NIDENT + 3] << 8 | header[EI_NIDENT + 2]);
    return machine != kThisMachine;
}

LoadFailure ClassifyLoadFailure(const wxString& description, const wxString& path)
{
    if (description.Contains("wrong ELF class"))
        return LoadFailure::WrongClass;
    const wxString marker = ": cannot open shared object file";
    const int at = description.Find(marker);
    if (at != wxNOT_FOUND && wxFileExists(path))
    {
        // "<name>: cannot open shared object file": the name is the library that
        // could not be opened; when it is not the chosen file, a dependency is missing.
        wxString name = description.Left(at);
        const size_t colon = name.rfind(": ");
        if (colon != wxString::npos)
            name = name.Mid(colon + 2);
        if (wxFileName(name).GetFullName() != wxFileName(path).GetFullName())
            return LoadFailure::MissingDependency;
        if (IsForeignElf(path))
            return LoadFailure::WrongClass;
    }
    return LoadFailure::Other;
}

// How long Finalize, Unload and Quit wait for the monitor after C_Finalize. A
// module that honours finalization returns from its wait at once.
const std::chrono::milliseconds kStopBound(1500);
// The same after a failed C_Finalize: the wait goes on unless the module ends it.
const std::chrono::milliseconds kShortStopBound(250);

// Identifiers of the Module menu's recent-module entries.
const int kFirstRecentModuleId = 5051;
const int kLastRecentModuleId = 5059;

} // namespace


ModuleHost::ModuleHost(ModuleListener& listener, wxFileHistory& recent)
    : listener(listener), recent(recent), cryptoki(std::make_unique<CCryptoki>()),
      abandonAfter(std::make_unique<AfterCommands>())
{
}

ModuleHost::~ModuleHost()
{
    cryptoki->SetModuleThread(nullptr);
}

void ModuleHost::PresentLongCalls(LongCallPresenter* longCalls)
{
    presenter = longCalls;
    if (waiter)
        waiter->presenter = longCalls;
}

void ModuleHost::SetQuitting()
{
    if (waiter)
        waiter->SetQuitting(true);
}

void ModuleHost::ModuleAbandoned()
{
    if (!moduleThread || !moduleThread->Abandoned())
        return;
    initialized = false;
    // The monitor waits in the same module, which no C_Finalize will end.
    StopSlotMonitor(false);
    listener.ModuleFinalized();
    ReleaseLibrary();
    listener.ModuleGone();
}

void ModuleHost::Connect(wxEvtHandler& handler)
{
    handler.Bind(wxEVT_MENU, &ModuleHost::OnLoad, this, ID_LOAD);
    handler.Bind(wxEVT_MENU, &ModuleHost::OnRecentModule, this, kFirstRecentModuleId, kLastRecentModuleId);
    handler.Bind(wxEVT_MENU, &ModuleHost::OnInitialize, this, ID_INITIALIZE);
    handler.Bind(wxEVT_MENU, &ModuleHost::OnInitializeWithArguments, this, ID_INITIALIZE_WITH_ARGUMENTS);
    handler.Bind(wxEVT_MENU, &ModuleHost::OnModuleInformation, this, ID_MODULE_INFORMATION);
    handler.Bind(wxEVT_MENU, &ModuleHost::OnFinalize, this, ID_FINALIZE);
    handler.Bind(wxEVT_MENU, &ModuleHost::OnUnload, this, ID_UNLOAD);
}

bool ModuleHost::Require()
{
    if (library.IsLoaded())
        return true;
    ShowWarning(listener.Window(), "No pkcs#11 module loaded yet");
    return false;
}

void ModuleHost::OnLoad(wxCommandEvent&)
{
    wxWindow* parent = listener.Window();
    if (library.IsLoaded())
    {
        ShowWarning(parent, "A pkcs#11 module has been already loaded");
        return;
    }
    FileRequest request;
    request.message = "Choose the Pkcs#11 module file to load";
    request.wildcard = "Pkcs#11 module files (*.so)|*.so*";
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR;
    wxString path;
    if (CurrentPrompts().ChooseFile(parent, request, path))
        Load(path);
}

void ModuleHost::OnRecentModule(wxCommandEvent& event)
{
    const size_t index = static_cast<size_t>(event.GetId() - kFirstRecentModuleId);
    if (index >= recent.GetCount())
        return;
    const wxString path = recent.GetHistoryFile(index);
    if (path.empty())
        return;
    if (library.IsLoaded())
    {
        ShowWarning(listener.Window(), "A pkcs#11 module has been already loaded");
        return;
    }
    Load(path);
}

void ModuleHost::Load(const wxString& path)
{
    if (library.IsLoaded())
    {
        ShowWarning(listener.Window(), "A pkcs#11 module has been already loaded");
        return;
    }
    BusyCursor busy;
    wxFileName file(path);
    // A relative path with a folder names its file from the present working
    // directory, which changes below: make it absolute first. A bare name is
    // left to the loader's own search.
    wxString modulePath = path;
    if (!file.GetPath().empty() && file.IsRelative())
    {
        file.MakeAbsolute();
        modulePath = file.GetFullPath();
    }
    const wxString fullName = file.GetFullName();

    // Libraries the module depends on may sit next to it.
    if (!file.GetPath().empty())
        wxSetWorkingDirectory(file.GetPath());

    dlerror();
    void* handle = dlopen(modulePath.fn_str(), RTLD_NOW);
    if (!handle)
    {
        const wxString description = LoaderDescription(dlerror());
        wxString message;
        switch (ClassifyLoadFailure(description, modulePath))
        {
        case LoadFailure::WrongClass:
            message = "Failed to load the selected module.\nError: " + fullName + " is not a valid " + "64-bit dll";
            break;
        case LoadFailure::MissingDependency:
            message = "Failed to load the selected module.\nError: One of the dll dependencies of " + fullName +
                      " couldn't be found.";
            break;
        case LoadFailure::Other:
            message = "Failed to load the selected module.\nError " + description;
            break;
        }
        ShowError(listener.Window(), message);
        return;
    }
    library.Attach(handle);

    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    if (!getFunctionList)
    {
        ShowError(listener.Window(), "\"C_GetFunctionList\" Entry point not found on the loaded dll");
        library.Unload();
        return;
    }
    CK_FUNCTION_LIST_PTR functionList = nullptr;
    const CK_RV rv = getFunctionList(&functionList);
    if (rv != CKR_OK)
    {
        ShowError(listener.Window(), "C_GetFunctionList failed with error " + ReturnCodeText(rv));
        library.Unload();
        cryptoki->SetFunctionList(nullptr);
        return;
    }
    if (!functionList)
    {
        // A module that answers CKR_OK without a list cannot be driven.
        ShowError(listener.Window(), "C_GetFunctionList failed with error " + ReturnCodeText(CKR_GENERAL_ERROR));
        library.Unload();
        cryptoki->SetFunctionList(nullptr);
        return;
    }
    cryptoki->SetFunctionList(functionList);
    // The call statistics count this module's calls from here on.
    CallStatistics::Module().Reset();
    // The module's calls run on a thread of its own from C_Initialize on.
    if (!waiter)
    {
        waiter = std::make_unique<ModuleCallWaiter>(*listener.Window());
        waiter->onAbandoned = [this] { abandonAfter->Schedule([this] { ModuleAbandoned(); }); };
        waiter->presenter = presenter;
    }
    moduleThread = std::make_unique<ModuleThread>();
    moduleThread->SetWaiter(waiter.get());
    cryptoki->SetModuleThread(moduleThread.get());
    fileName = file.HasExt() ? file.GetName() + "." + file.GetExt() : file.GetName();
    listener.ModuleStatus("Module " + fileName + " loaded");
    listener.ModuleLoaded(modulePath);
}

void ModuleHost::Initialize(void* args)
{
    BusyCursor busy;
    CK_RV rv = cryptoki->C_Initialize(args);
    if (rv != CKR_OK)
    {
        ShowError(listener.Window(), "Error " + ReturnCodeText(rv) + " while initilizing Pkcs#11 module.");
        return;
    }
    listener.ModuleInitialized();
    initialized = true;
    vendorAttributes = false;
    StartSlotMonitor();

    CK_INFO info;
    memset(&info, 0, sizeof(info));
    rv = cryptoki->C_GetInfo(&info);
    if (rv != CKR_OK)
    {
        listener.ModuleStatus("Module " + fileName + " loaded (Error " + ReturnCodeText(rv) +
                              " while getting description) ");
        return;
    }
    const wxString description = FixedFieldText(info.libraryDescription, true);
    listener.ModuleStatus("Module " + fileName + " (" + description + ") loaded");

    const wxString manufacturer = FixedFieldText(info.manufacturerID, false);
    if (manufacturer.Contains("SafeNet") || manufacturer.Contains("Thales") || manufacturer.Contains("Gemplus"))
        vendorAttributes = true;
}

void ModuleHost::OnInitialize(wxCommandEvent&)
{
    if (!Require())
        return;
    Initialize(nullptr);
}

void ModuleHost::OnInitializeWithArguments(wxCommandEvent&)
{
    if (!Require())
        return;
    MyInitDialog dialog(listener.Window());
    if (CurrentPrompts().RunDialog(dialog) != wxID_OK)
        return;
    // utf8_str() points into the string's own conversion buffer: the string must
    // outlive the call, so it is kept here rather than taken from a temporary.
    const wxString parameterText = dialog.ParameterText();
    const wxScopedCharBuffer parameters = parameterText.utf8_str();
    InitializeArgs args;
    FillInitializeArgs(args, dialog.UseMutexFunctions(), dialog.OsLockingOk(), dialog.LibraryCantCreateOsThreads(),
                       dialog.UseLibraryParameters() ? parameters.data() : nullptr);
    Initialize(&args);
}

void ModuleHost::OnModuleInformation(wxCommandEvent&)
{
    if (!Require())
        return;
    CK_INFO info;
    const CK_RV rv = cryptoki->C_GetInfo(&info);
    if (rv != CKR_OK)
    {
        ShowError(listener.Window(), "Error " + ReturnCodeText(rv) + " while Getting module information.");
        return;
    }
    ShowInformation(listener.Window(), "Manifacturer : " + FixedFieldText(info.manufacturerID, false) +
                              "\nDescription : " +
                              FixedFieldText(info.libraryDescription, false) +
                              wxString::Format("\nCryptoki version = %d.%.2d\nLibrary version = %d.%.2d\n",
                                               info.cryptokiVersion.major, info.cryptokiVersion.minor,
                                               info.libraryVersion.major, info.libraryVersion.minor));
}

void ModuleHost::OnFinalize(wxCommandEvent&)
{
    if (!Require())
        return;
    BusyCursor busy;
    const CK_RV rv = cryptoki->C_Finalize(nullptr);
    if (rv != CKR_OK)
    {
        ShowError(listener.Window(), "Error " + ReturnCodeText(rv) + " while finalizing Pkcs#11 module.");
        return;
    }
    if (initialized)
        StopSlotMonitor();
    initialized = false;
    listener.ModuleFinalized();
}

void ModuleHost::OnUnload(wxCommandEvent&)
{
    if (!Require())
        return;
    BusyCursor busy;
    if (initialized)
    {
        const CK_RV rv = cryptoki->C_Finalize(nullptr);
        initialized = false;
        StopSlotMonitor(rv == CKR_OK);
    }
    listener.ModuleFinalized();
    ReleaseLibrary();
    listener.ModuleGone();
}

void ModuleHost::ReleaseLibrary()
{
    // The module's thread ends first; one left in an abandoned call keeps the
    // library mapped.
    if (moduleThread && moduleThread->Abandoned())
        staysMapped = true;
    cryptoki->SetModuleThread(nullptr);
    moduleThread.reset();
    CallStatistics::Module().Reset();
    if (staysMapped)
    {
        library.Detach();
        staysMapped = false;
        return;
    }
    library.Unload();
}

void ModuleHost::Shutdown()
{
    if (initialized)
    {
        const CK_RV rv = cryptoki->C_Finalize(nullptr);
        initialized = false;
        StopSlotMonitor(rv == CKR_OK);
    }
    if (library.IsLoaded())
        ReleaseLibrary();
}

void ModuleHost::StartSlotMonitor()
{
    if (!listener.SlotMonitorWanted())
        return;
    StopSlotMonitor(); // a monitor left from an earlier initialization has ended
    monitor = new CSlotThread;
    if (!monitor->Start(cryptoki->GetFunctionList(), listener.SlotEventTarget()))
    {
        delete monitor;
        monitor = nullptr;
    }
}

void ModuleHost::StopSlotMonitor(bool finalized)
{
    if (!monitor)
        return;
    // C_Finalize has been called: the blocked wait returns and the thread ends,
    // unless the module ignores finalization.
    if (!monitor->Stop(finalized ? kStopBound : kShortStopBound))
    {
        staysMapped = true;
        wxLogVerbose("%s", "C_WaitForSlotEvent did not return after C_Finalize\n\tslots listening thread "
                           "abandoned; the module stays in memory until Keystead exits");
    }
    delete monitor;
    monitor = nullptr;
    // Here the wait does not dispatch events: handle what the monitor posted
    // now, while the module is still loaded, so that no slot event reaches the
    // views after they are reset or calls a released module.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}
