// The Module menu: load, initialize, information, finalize, unload, recent modules.
#include "ui/MyFrame.h"

#include "cryptoki/CryptokiObject.h"
#include "cryptoki/FixedText.h"
#include "cryptoki/InitArgs.h"
#include "ui/Ids.h"
#include "ui/MyInitDialog.h"
#include "ui/Prompts.h"
#include "ui/Settings.h"
#include "vocab/Names.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/utils.h>

namespace {

// The loader's description of the last failure: first letter lower-cased,
// trailing line break removed.
wxString LoaderDescription(const char* error)
{
    // A null error gives "unknown error". Both the loop and the lower-casing test for an empty
    // text, because Last() and text[0] need a character: "Bad file\r\n" becomes "bad file", and a
    // lone "\n" becomes an empty text.
    wxString text = error ? wxString::FromUTF8(error) : wxString("unknown error");
    while (!text.empty() && (text.Last() == '\n' || text.Last() == '\r'))
        text.RemoveLast();
    if (!text.empty())
        text[0] = wxTolower(text[0]);
    return text;
}

// The dlopen failures that LoadModule words differently. Other shows the loader's own description,
// so it is also the answer when no known pattern fits.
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
    // The 16 identification bytes, then e_type and e_machine with two bytes each: 20 bytes laid
    // out alike in 32-bit and 64-bit files, so they can be read before the class is known.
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
    // The field is bytes 18 and 19, in the file's own byte order: 3E 00 in a little-endian file is
    // 0x003E, or 62, which is EM_X86_64.
    return machine != kThisMachine;
}

// Works from the loader's wording, so a text in other words ends as Other. For the path
// /opt/p11/libtoken.so, "libdep.so.2: cannot open shared object file" leaves the name libdep.so.2,
// which is not libtoken.so: MissingDependency.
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
        // The loader names the chosen file although it exists, so the file's header is checked for
        // another class or processor.
        if (IsForeignElf(path))
            return LoadFailure::WrongClass;
    }
    return LoadFailure::Other;
}

} // namespace

void MyFrame::ConnectModuleCommands()
{
    Bind(wxEVT_MENU, &MyFrame::OnLoad, this, ID_LOAD);
    // A range of ids with both ends included: nine entries, as many as the history made in
    // CreateParts() holds.
    Bind(wxEVT_MENU, &MyFrame::OnRecentModule, this, 5051, 5059);
    Bind(wxEVT_MENU, &MyFrame::OnInitialize, this, ID_INITIALIZE);
    Bind(wxEVT_MENU, &MyFrame::OnInitializeWithArguments, this, ID_INITIALIZE_WITH_ARGUMENTS);
    Bind(wxEVT_MENU, &MyFrame::OnModuleInformation, this, ID_MODULE_INFORMATION);
    Bind(wxEVT_MENU, &MyFrame::OnFinalize, this, ID_FINALIZE);
    Bind(wxEVT_MENU, &MyFrame::OnUnload, this, ID_UNLOAD);
}

// Shows the warning itself, so a caller only has to return on false. It says nothing about
// C_Initialize: a loaded module may still be uninitialized.
bool MyFrame::RequireModule()
{
    if (moduleLibrary.IsLoaded())
        return true;
    ShowWarning(this, "No pkcs#11 module loaded yet");
    return false;
}

void MyFrame::OnLoad(wxCommandEvent&)
{
    if (moduleLibrary.IsLoaded())
    {
        ShowWarning(this, "A pkcs#11 module has been already loaded");
        return;
    }
    FileRequest request;
    request.message = "Choose the Pkcs#11 module file to load";
    request.wildcard = "Pkcs#11 module files (*.so)|*.so*";
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR;
    wxString path;
    if (CurrentPrompts().ChooseFile(this, request, path))
        LoadModule(path);
}

void MyFrame::OnRecentModule(wxCommandEvent& event)
{
    // The distance from the first id is the place in the history: 5053 gives 2. An id below 5051
    // would wrap to a huge size_t, so the one comparison with GetCount() covers both ends.
    const size_t index = static_cast<size_t>(event.GetId() - 5051);
    if (index >= recentModules->GetCount())
        return;
    const wxString path = recentModules->GetHistoryFile(index);
    if (path.empty())
        return;
    if (moduleLibrary.IsLoaded())
    {
        ShowWarning(this, "A pkcs#11 module has been already loaded");
        return;
    }
    LoadModule(path);
}

// Opens the library, asks it for its function list and hands that to the cryptoki object;
// C_Initialize is left to the Initialize commands. The module's name, the history and the settings
// change only after the list is obtained, so a failed load leaves them alone. The working
// directory may already have changed by then.
void MyFrame::LoadModule(const wxString& path)
{
    if (moduleLibrary.IsLoaded())
    {
        ShowWarning(this, "A pkcs#11 module has been already loaded");
        return;
    }
    wxBusyCursor busy;
    wxFileName file(path);
    // A relative path with a folder names its file from the present working
    // directory, which changes below: make it absolute first. A bare name is
    // left to the loader's own search.
    wxString modulePath = path;
    if (!file.GetPath().empty() && file.IsRelative())
    {
        // With /home/u as the working directory, p11/libtoken.so becomes /home/u/p11/libtoken.so.
        // Left relative, it would be looked up below /home/u/p11 after the change of directory.
        // The history keeps the absolute form too.
        file.MakeAbsolute();
        modulePath = file.GetFullPath();
    }
    const wxString fullName = file.GetFullName();

    // Libraries the module depends on may sit next to it.
    if (!file.GetPath().empty())
        wxSetWorkingDirectory(file.GetPath());

    // Clears an error left by an earlier loader call, so that the text read after a failure
    // belongs to this dlopen.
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
        ShowError(this, message);
        return;
    }
    // moduleLibrary holds the handle from here on, so each failure below calls Unload() before it
    // returns; otherwise the frame would count the module as loaded and refuse the next one.
    moduleLibrary.Attach(handle);

    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    if (!getFunctionList)
    {
        ShowError(this, "\"C_GetFunctionList\" Entry point not found on the loaded dll");
        moduleLibrary.Unload();
        return;
    }
    CK_FUNCTION_LIST_PTR functionList = nullptr;
    const CK_RV rv = getFunctionList(&functionList);
    if (rv != CKR_OK)
    {
        ShowError(this, "C_GetFunctionList failed with error " + ReturnCodeText(rv));
        moduleLibrary.Unload();
        cryptoki->SetFunctionList(nullptr);
        return;
    }
    if (!functionList)
    {
        // A module that answers CKR_OK without a list cannot be driven.
        ShowError(this, "C_GetFunctionList failed with error " + ReturnCodeText(CKR_GENERAL_ERROR));
        moduleLibrary.Unload();
        cryptoki->SetFunctionList(nullptr);
        return;
    }
    cryptoki->SetFunctionList(functionList);
    // wxFileName splits at the last dot: libtoken.so.2 is the name "libtoken.so" and the extension
    // "2", joined again here. A name without an extension gets no trailing dot.
    moduleFileName = file.HasExt() ? file.GetName() + "." + file.GetExt() : file.GetName();
    SetStatusText("Module " + moduleFileName + " loaded", 0);
    recentModules->AddFileToHistory(modulePath);
    if (config)
    {
        recentModules->Save(*config);
        SaveSettings(*config);
    }
}

// Serves both Initialize commands: args is null, or points at arguments that the caller keeps
// until this returns. When C_Initialize fails, the frame's state stays as it was. When only
// C_GetInfo fails, the module counts as initialized, with the error in the status bar and
// vendorAttributes off.
void MyFrame::InitializeModule(void* args)
{
    wxBusyCursor busy;
    CK_RV rv = cryptoki->C_Initialize(args);
    if (rv != CKR_OK)
    {
        ShowError(this, "Error " + ReturnCodeText(rv) + " while initilizing Pkcs#11 module.");
        return;
    }
    RefreshSlotTree();
    ShowPage(PAGE_SLOTS);
    // OnFinalize and OnUnload read this flag to decide whether there is a slot monitor to stop.
    moduleInitialized = true;
    vendorAttributes = false;
    StartSlotMonitor();

    CK_INFO info;
    memset(&info, 0, sizeof(info));
    rv = cryptoki->C_GetInfo(&info);
    if (rv != CKR_OK)
    {
        SetStatusText("Module " + moduleFileName + " loaded (Error " + ReturnCodeText(rv) +
                      " while getting description) ", 0);
        return;
    }
    const wxString description = FixedFieldText(info.libraryDescription, true);
    SetStatusText("Module " + moduleFileName + " (" + description + ") loaded", 0);

    const wxString manufacturer = FixedFieldText(info.manufacturerID, false);
    if (manufacturer.Contains("SafeNet") || manufacturer.Contains("Thales") || manufacturer.Contains("Gemplus"))
        vendorAttributes = true;
}

void MyFrame::OnInitialize(wxCommandEvent&)
{
    if (!RequireModule())
        return;
    InitializeModule(nullptr);
}

void MyFrame::OnInitializeWithArguments(wxCommandEvent&)
{
    if (!RequireModule())
        return;
    MyInitDialog dialog(this);
    if (CurrentPrompts().RunDialog(dialog) != wxID_OK)
        return;
    // utf8_str() points into the string's own conversion buffer: the string must
    // outlive the call, so it is kept here rather than taken from a temporary.
    const wxString parameterText = dialog.ParameterText();
    const wxScopedCharBuffer parameters = parameterText.utf8_str();
    InitializeArgs args;
    FillInitializeArgs(args, dialog.UseMutexFunctions(), dialog.OsLockingOk(), dialog.LibraryCantCreateOsThreads(),
                       dialog.UseLibraryParameters() ? parameters.data() : nullptr);
    InitializeModule(&args);
}

void MyFrame::OnModuleInformation(wxCommandEvent&)
{
    if (!RequireModule())
        return;
    CK_INFO info;
    const CK_RV rv = cryptoki->C_GetInfo(&info);
    if (rv != CKR_OK)
    {
        ShowError(this, "Error " + ReturnCodeText(rv) + " while Getting module information.");
        return;
    }
    // The minor number is padded to two digits: 2 and 40 print as 2.40, 3 and 1 as 3.01. info is
    // read only after CKR_OK, since it is not cleared before the call.
    ShowInformation(this, "Manifacturer : " + FixedFieldText(info.manufacturerID, false) +
                              "\nDescription : " +
                              FixedFieldText(info.libraryDescription, false) +
                              wxString::Format("\nCryptoki version = %d.%.2d\nLibrary version = %d.%.2d\n",
                                               info.cryptokiVersion.major, info.cryptokiVersion.minor,
                                               info.libraryVersion.major, info.libraryVersion.minor));
}

// The flag and the trees change only after C_Finalize succeeded, so a refused call leaves the
// frame as it was and can be repeated.
void MyFrame::OnFinalize(wxCommandEvent&)
{
    if (!RequireModule())
        return;
    wxBusyCursor busy;
    const CK_RV rv = cryptoki->C_Finalize(nullptr);
    if (rv != CKR_OK)
    {
        ShowError(this, "Error " + ReturnCodeText(rv) + " while finalizing Pkcs#11 module.");
        return;
    }
    if (moduleInitialized)
        StopSlotMonitor();
    moduleInitialized = false;
    ResetTrees();
}

// Goes on when C_Finalize fails, unlike OnFinalize: the outcome is only passed to
// StopSlotMonitor(). The library is released after the monitor and the trees, because none of its
// code may run once it is unmapped.
void MyFrame::OnUnload(wxCommandEvent&)
{
    if (!RequireModule())
        return;
    wxBusyCursor busy;
    if (moduleInitialized)
    {
        const CK_RV rv = cryptoki->C_Finalize(nullptr);
        moduleInitialized = false;
        StopSlotMonitor(rv == CKR_OK);
    }
    ResetTrees();
    ReleaseModuleLibrary();
    SetStatusText("No Pkcs#11 module loaded", 0);
}

// moduleStaysMapped selects Detach() instead of Unload(). It is cleared at once, so it holds for
// one release and does not carry over to the next module.
void MyFrame::ReleaseModuleLibrary()
{
    if (moduleStaysMapped)
    {
        moduleLibrary.Detach();
        moduleStaysMapped = false;
        return;
    }
    moduleLibrary.Unload();
}
