/*
 * Shows the modules p11-kit registers as entries of a submenu and loads the chosen one into the
 * module host. An entry's id is its index in the modules vector plus a fixed base, so the vector
 * and the entries have to be rebuilt together. Changes to the recent entries take the submenu out
 * first and put it back at the end afterwards, refilled from the list last read.
 */
#include "ui/RegisteredModules.h"

#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "common/Prompts.h"

#include <p11-kit/p11-kit.h>

#include <wx/menu.h>
#include <wx/window.h>

#include <cstdlib>

namespace {

// Takes ownership of a string that p11-kit allocated with malloc and frees it once copied; null
// gives an empty string.
wxString TakeText(char* text)
{
    if (!text)
        return wxString();
    wxString result = wxString::FromUTF8(text);
    std::free(text);
    return result;
}

} // namespace

std::vector<RegisteredModule> ReadRegisteredModules()
{
    std::vector<RegisteredModule> result;
    // Unmanaged loading yields each module's own function list, and p11-kit does not coordinate
    // its initialization. The array ends with a null pointer.
    CK_FUNCTION_LIST** loaded = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
    if (!loaded)
        return result;
    for (CK_FUNCTION_LIST** module = loaded; *module; ++module)
    {
        RegisteredModule entry;
        entry.name = TakeText(p11_kit_module_get_name(*module));
        entry.file = TakeText(p11_kit_module_get_filename(*module));
        // An entry without a file could not be loaded, so it is left out.
        if (!entry.file.empty())
            result.push_back(entry);
    }
    p11_kit_modules_release(loaded);
    return result;
}

wxString RegisteredModuleLabel(const RegisteredModule& module)
{
    return module.name + " (" + module.file + ")";
}

void RegisteredModulesMenu::Connect()
{
    Attach();
    window.Bind(wxEVT_MENU_OPEN, &RegisteredModulesMenu::OnMenuOpen, this);
    window.Bind(wxEVT_MENU, &RegisteredModulesMenu::OnChoose, this, ID_FIRST_REGISTERED_MODULE,
               ID_LAST_REGISTERED_MODULE);
}

void RegisteredModulesMenu::Attach()
{
    // A set submenuItem means the submenu is attached, so a second call adds nothing.
    if (submenuItem)
        return;
    separator = moduleMenu.AppendSeparator();
    submenu = new wxMenu;
    submenuItem = moduleMenu.Append(ID_REGISTERED_MODULES, "&Registered Modules", submenu,
                                    "Load a module registered with p11-kit");
    Fill();
}

void RegisteredModulesMenu::Detach()
{
    if (!submenuItem)
        return;
    // Destroying the item also deletes its submenu, so all three pointers are cleared below.
    moduleMenu.Destroy(submenuItem);
    moduleMenu.Destroy(separator);
    submenuItem = separator = nullptr;
    submenu = nullptr;
}

void RegisteredModulesMenu::Refresh()
{
    modules = ReadRegisteredModules();
    if (submenu)
    {
        while (submenu->GetMenuItemCount())
            submenu->Destroy(submenu->FindItemByPosition(0));
        Fill();
    }
}

void RegisteredModulesMenu::Fill()
{
    // Both end ids are usable, hence the + 1; modules beyond that range get no entry.
    const size_t most = ID_LAST_REGISTERED_MODULE - ID_FIRST_REGISTERED_MODULE + 1;
    for (size_t i = 0; i < modules.size() && i < most; ++i)
        submenu->Append(ID_FIRST_REGISTERED_MODULE + static_cast<int>(i), RegisteredModuleLabel(modules[i]),
                        "Load the module registered as " + modules[i].name);
}

void RegisteredModulesMenu::OnMenuOpen(wxMenuEvent& event)
{
    event.Skip();
    if (event.GetMenu() == &moduleMenu)
        Refresh();
}

void RegisteredModulesMenu::OnChoose(wxCommandEvent& event)
{
    // The third entry has the first id plus 2 and gives index 2.
    const size_t index = static_cast<size_t>(event.GetId() - ID_FIRST_REGISTERED_MODULE);
    if (index >= modules.size())
        return;
    if (module.IsLoaded())
    {
        ShowWarning(&window, "A pkcs#11 module has been already loaded");
        return;
    }
    // Loading adds a recent entry, which rebuilds this submenu: done once the
    // menu's own event has ended.
    const wxString file = modules[index].file;
    // The file is captured by value because a refresh may replace the vector before this runs; the
    // load state is tested again for the same delay.
    window.CallAfter([this, file] {
        if (!module.IsLoaded())
            module.Load(file);
    });
}

ModuleHistory::Change::Change(ModuleHistory& history) : history(history)
{
    // If adding a file also removes one, depth goes 0, 1, 2, 1, 0: the submenu is detached at the
    // first step and attached at the last.
    if (history.depth++ == 0 && history.trailing)
        history.trailing->Detach();
}

ModuleHistory::Change::~Change()
{
    if (--history.depth == 0 && history.trailing)
        history.trailing->Attach();
}

void ModuleHistory::AddFileToHistory(const wxString& file)
{
    Change change(*this);
    wxFileHistory::AddFileToHistory(file);
}

void ModuleHistory::RemoveFileFromHistory(size_t i)
{
    Change change(*this);
    wxFileHistory::RemoveFileFromHistory(i);
}
