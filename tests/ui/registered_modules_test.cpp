// The Module menu's "Registered Modules" submenu: the modules p11-kit's
// configuration registers, compared with the p11-kit tool's own list, loaded
// by choosing them, and kept last while recent entries come and go.
#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include "common/Ids.h"
#include "ui/RegisteredModules.h"

#include <wx/app.h>
#include <wx/config.h>
#include <wx/filehistory.h>
#include <wx/menu.h>

#include <sstream>

namespace {

class RegisteredModulesTest : public FrameTest
{
protected:
    wxMenu* ModuleMenu() const { return frame->GetMenuBar()->GetMenu(0); }

    // What opening the Module menu sends.
    void OpenModuleMenu()
    {
        wxMenuEvent open(wxEVT_MENU_OPEN, 0, ModuleMenu());
        open.SetEventObject(ModuleMenu());
        frame->ProcessWindowEvent(open);
    }

    wxMenuItem* LastItem() const
    {
        return ModuleMenu()->FindItemByPosition(ModuleMenu()->GetMenuItemCount() - 1);
    }

    // The submenu's entries as the user reads them.
    std::vector<wxString> Entries() const
    {
        std::vector<wxString> labels;
        wxMenuItem* last = LastItem();
        if (last && last->IsSubMenu())
            for (wxMenuItem* item : last->GetSubMenu()->GetMenuItems())
                labels.push_back(item->GetItemLabelText());
        return labels;
    }

    // The submenu's entry whose label starts with the name, or null.
    wxMenuItem* Entry(const wxString& name) const
    {
        wxMenuItem* last = LastItem();
        if (last && last->IsSubMenu())
            for (wxMenuItem* item : last->GetSubMenu()->GetMenuItems())
                if (item->GetItemLabelText().StartsWith(name + " ("))
                    return item;
        return nullptr;
    }

    // The submenu is the Module menu's last item, after a separator.
    void ExpectSubmenuLast()
    {
        wxMenu* module = ModuleMenu();
        const size_t count = module->GetMenuItemCount();
        ASSERT_GE(count, 2u);
        EXPECT_TRUE(module->FindItemByPosition(count - 2)->IsSeparator());
        wxMenuItem* last = LastItem();
        EXPECT_TRUE(last->IsSubMenu());
        EXPECT_EQ(last->GetItemLabelText(), "Registered Modules");
        EXPECT_EQ(last->GetId(), ID_REGISTERED_MODULES);
    }

    SoftHsmEnv env;   // SoftHSM2 starts with an empty token folder, for p11-kit's tool too
};

// (name, module file) of each module the p11-kit tool lists.
std::vector<std::pair<wxString, wxString>> ToolList()
{
    std::string output;
    EXPECT_EQ(RunCommand("p11-kit list-modules 2>/dev/null", &output), 0) << output;
    std::vector<std::pair<wxString, wxString>> modules;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        // Module lines start at the margin: "name: file"; their details are indented.
        const size_t colon = line.find(": ");
        if (line.empty() || line[0] == ' ' || line[0] == '\t' || colon == std::string::npos)
            continue;
        modules.emplace_back(wxString::FromUTF8(line.substr(0, colon)), wxString::FromUTF8(line.substr(colon + 2)));
    }
    return modules;
}

} // namespace

TEST_F(RegisteredModulesTest, SubmenuListsTheModulesP11KitRegisters)
{
    ExpectSubmenuLast();
    OpenModuleMenu();
    const auto tool = ToolList();
    const std::vector<wxString> entries = Entries();
    ASSERT_EQ(entries.size(), tool.size());
    for (size_t i = 0; i < tool.size(); ++i)
    {
        const auto& [name, file] = tool[i];
        SCOPED_TRACE(name);
        EXPECT_TRUE(entries[i].StartsWith(name + " (")) << entries[i];
        // The tool shows the configured file; the menu the file p11-kit loads
        // (a bare name is found in p11-kit's module folder).
        EXPECT_TRUE(entries[i].EndsWith(file + ")")) << entries[i];
        if (!file.StartsWith("/"))
        {
            EXPECT_TRUE(entries[i].EndsWith("/" + file + ")")) << entries[i];
        }
    }
    // On Debian with the project's packages: the trust module and SoftHSM2.
    ASSERT_NE(Entry("p11-kit-trust"), nullptr);
    ASSERT_NE(Entry("softhsm2"), nullptr);
    EXPECT_TRUE(Entry("softhsm2")->GetItemLabelText().EndsWith("libsofthsm2.so)"));
    // The functions agree with the menu.
    const std::vector<RegisteredModule> read = ReadRegisteredModules();
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(RegisteredModuleLabel(read[i]), entries[i]);
    ExpectSubmenuLast();
}

TEST_F(RegisteredModulesTest, ChoosingAnEntryLoadsItAsARecentEntryDoes)
{
    OpenModuleMenu();
    wxMenuItem* softhsm = Entry("softhsm2");
    ASSERT_NE(softhsm, nullptr);
    const int id = softhsm->GetId();
    Menu(id);
    wxTheApp->ProcessPendingEvents();
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    EXPECT_EQ(Status(0), "Module libsofthsm2.so loaded");
    // The module became the newest recent entry, above the submenu, which
    // stays last and still lists the registered modules.
    ASSERT_EQ(frame->RecentModules()->GetCount(), 1u);
    EXPECT_TRUE(frame->RecentModules()->GetHistoryFile(0).EndsWith("libsofthsm2.so"));
    ExpectSubmenuLast();
    wxMenu* module = ModuleMenu();
    EXPECT_EQ(module->GetMenuItemCount(), 13u);   // Load .. Quit, separator, one entry, separator, submenu
    EXPECT_EQ(module->FindItemByPosition(10)->GetId(), 5051);
    ASSERT_NE(Entry("softhsm2"), nullptr);
    EXPECT_NE(Entry("p11-kit-trust"), nullptr);

    // While a module is loaded an entry refuses, as a recent entry does.
    OpenModuleMenu();
    Menu(Entry("p11-kit-trust")->GetId());
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(prompts().Last(), "Warning: A pkcs#11 module has been already loaded");
    EXPECT_EQ(frame->RecentModules()->GetCount(), 1u);
    Menu(ID_UNLOAD);

    // The trust module loads from its entry as well and becomes the newest entry.
    prompts().Clear();
    OpenModuleMenu();
    Menu(Entry("p11-kit-trust")->GetId());
    wxTheApp->ProcessPendingEvents();
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_EQ(Status(0), "Module p11-kit-trust.so loaded");
    ASSERT_EQ(frame->RecentModules()->GetCount(), 2u);
    EXPECT_TRUE(frame->RecentModules()->GetHistoryFile(0).EndsWith("/p11-kit-trust.so"));
    ExpectSubmenuLast();
    Menu(ID_UNLOAD);
}
