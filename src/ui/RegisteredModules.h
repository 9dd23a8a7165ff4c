// The "Registered Modules" submenu at the end of the Module menu: the modules
// that p11-kit's configuration registers, read through libp11-kit. Choosing one
// loads it as a recent entry does. The submenu stays last while the recent
// entries above it come and go.
#pragma once

#include <wx/filehistory.h>
#include <wx/string.h>

#include <vector>

class ModuleHost;
class wxWindow;
class wxCommandEvent;
class wxMenu;
class wxMenuEvent;
class wxMenuItem;

struct RegisteredModule
{
    wxString name;   // the name of its configuration file, as p11-kit gives it
    wxString file;   // the library p11-kit loads for it
};

// The registered modules in p11-kit's order; the modules are loaded (not
// initialized) to learn their names and files, then released.
std::vector<RegisteredModule> ReadRegisteredModules();
// "name (file)"
wxString RegisteredModuleLabel(const RegisteredModule& module);

class RegisteredModulesMenu
{
public:
    // Entries are bound on the window; choosing one loads it into the module host.
    RegisteredModulesMenu(wxWindow& window, ModuleHost& module, wxMenu& moduleMenu)
        : window(window), module(module), moduleMenu(moduleMenu)
    {
    }

    // Appends a separator and the submenu to the Module menu and binds its entries
    // and the menu's opening (the list is read each time the Module menu opens).
    void Connect();
    // Re-reads the registered modules and rebuilds the submenu's entries.
    void Refresh();

    wxMenu* Submenu() const { return submenu; }
    const std::vector<RegisteredModule>& Modules() const { return modules; }

    // Takes the separator and the submenu out of the Module menu, and puts them
    // back at its end (around changes of the recent entries).
    void Detach();
    void Attach();

private:
    void Fill();
    void OnMenuOpen(wxMenuEvent& event);
    void OnChoose(wxCommandEvent& event);

    wxWindow& window;
    ModuleHost& module;
    wxMenu& moduleMenu;
    wxMenuItem* separator = nullptr;
    wxMenuItem* submenuItem = nullptr;
    wxMenu* submenu = nullptr;
    std::vector<RegisteredModule> modules;
};

// The recent-module list of the Module menu: keeps the registered modules'
// submenu after its entries.
class ModuleHistory : public wxFileHistory
{
public:
    ModuleHistory(size_t maxFiles, wxWindowID idBase) : wxFileHistory(maxFiles, idBase) {}

    void SetTrailingMenu(RegisteredModulesMenu* menu) { trailing = menu; }
    void AddFileToHistory(const wxString& file) override;
    void RemoveFileFromHistory(size_t i) override;

private:
    // Detaches the trailing submenu for the outermost change only (adding a
    // file may remove another on the way).
    struct Change
    {
        explicit Change(ModuleHistory& history);
        ~Change();
        ModuleHistory& history;
    };

    RegisteredModulesMenu* trailing = nullptr;
    int depth = 0;
};
