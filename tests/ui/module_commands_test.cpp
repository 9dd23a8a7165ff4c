// The Module menu through the real main window: load (file dialog and recent
// modules), load failures, initialize (plain and with arguments), module
// information, finalize, unload and closing the window with a module running.
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include "cryptoki/CryptokiObject.h"
#include "common/Ids.h"
#include "module/MyInitDialog.h"
#include "ui/MyLogWindow.h"
#include "vocab/Names.h"

#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Command id of the newest recent-module entry in the Module menu. Later entries follow by index,
// so entry i has id 5051 + i and the ninth and last one is 5059.
const int firstRecentId = 5051;

// "Module <file> loaded" and the other status texts are built from the file name.
wxString FileName(const std::string& path)
{
    // Only the last path component is kept, so "/tmp/x/module7.so.2" gives "module7.so.2" with its
    // version suffix.
    return wxString::FromUTF8(fs::path(path).filename().string());
}

// A fixed-width CK_INFO field as bytes, and without its trailing blanks.
std::string Bytes(const CK_UTF8CHAR* field, size_t size)
{
    // The length has to be passed because CK_INFO text fields are padded with blanks and carry no
    // terminating null. Building the string from the pointer alone would read on into the next
    // field.
    return std::string(reinterpret_cast<const char*>(field), size);
}
std::string Trimmed(std::string text)
{
    // Only spaces go; a trailing tab or line break stops the loop and stays. The emptiness test
    // comes first because a field of nothing but blanks shrinks to an empty string, on which
    // back() must not be called.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The settings file as key/value pairs.
std::map<std::string, std::string> StoreValues(const std::string& configDir)
{
    std::map<std::string, std::string> values;
    // A settings file that does not exist yet just makes the first getline fail, so the result is
    // an empty map. Tests rely on this when they expect "file1" to be absent.
    std::ifstream in(configDir + "/Vantrel/Keystead.conf");
    std::string line;
    while (std::getline(in, line))
    {
        // The split is at the first '=', so a further '=' stays in the value. Lines without one,
        // such as group headers, are skipped, and a repeated key keeps its last value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Replaces the whole settings file. Tests call it between DestroyFrame and CreateFrame, so that no
// running frame holds older settings and the new one starts from this content.
void WriteStore(const std::string& configDir, const std::string& content)
{
    fs::create_directories(configDir + "/Vantrel");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // content is on disk when the function returns.
    std::ofstream(configDir + "/Vantrel/Keystead.conf") << content;
}

// What the loader says about a path, the way the message carries it: first
// letter lower-cased, no trailing line break.
std::string LoaderText(const std::string& path)
{
    // Discards any error left by an earlier loader call, so the text read below can only belong to
    // this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    // An EXPECT and not an ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void. The branch below then closes the handle so the library does not stay
    // resident for the rest of the test.
    EXPECT_EQ(handle, nullptr) << path << " loads";
    if (handle)
    {
        dlclose(handle);
        return std::string();
    }
    // The message is copied straight away because reading it also clears it: a second dlerror()
    // would return null. Here it cannot be null, since dlopen has just failed.
    std::string text = dlerror();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // A path starting with '/' is unaffected; "Keystead_Absent_Module.so: ..." becomes
    // "keystead_Absent_Module.so: ...". The cast to unsigned char is needed because tolower is
    // undefined for negative char values.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Each test drives the real frame through menu ids and checks what it leaves behind: messages,
// status fields, trees, the settings file and the call log. Answers to dialogs are queued in
// prompts() before the menu command that opens them, and messages pile up until prompts().Clear(),
// so a test clears them before it counts. Tm() reaches into the same test library the frame loads,
// to make calls fail or to count them.
class ModuleCommandsTest : public FrameTest
{
protected:
    void SetUp() override
    {
        // Recorded before the frame exists, because the working directory belongs to the whole
        // process and would otherwise carry over from one test into the next.
        startDir = fs::current_path();
        FrameTest::SetUp();
    }

    void TearDown() override
    {
        // The base class cleans up first, while the scratch folder and any module loaded from it
        // are still on disk.
        FrameTest::TearDown();
        // Loading makes the module's folder the working directory.
        fs::current_path(startDir);
        // By now the working directory has been moved back out of the scratch folder, where
        // loading a copied module may have put it. An empty name means the test never asked for a
        // folder.
        if (!scratch.empty())
            RemoveTree(scratch);
    }

    // Chooses "Load" and answers the file dialog with path.
    void LoadThroughDialog(const std::string& path)
    {
        // The answer has to be queued before the command runs, since the dialog is answered while
        // Menu() is still executing. The true stands for a confirmed dialog; a cancelled one is
        // queued with false.
        prompts().fileAnswers.push_back({true, wxString::FromUTF8(path)});
        Menu(ID_LOAD);
    }

    // The only message shown since the last Clear, as "Caption: text".
    wxString OnlyMessage()
    {
        // A wrong count is recorded as a failure but the last message is still returned, so the
        // caller's comparison also shows what the text was.
        EXPECT_EQ(prompts().messages.size(), 1u) << prompts().Last();
        return prompts().Last();
    }

    // Log records that start with prefix.
    std::vector<wxString> Calls(const wxString& prefix) const
    {
        // The prefix decides how wide the search is: "C_" finds every logged module call, while
        // "C_Finalize(" with its parenthesis finds that one function only. The records are copied,
        // so the result stays usable after the log is cleared.
        std::vector<wxString> found;
        for (const wxString& record : log->Records())
            if (record.StartsWith(prefix))
                found.push_back(record);
        return found;
    }

    // The test module with its controls, loaded alongside the frame's copy (the
    // same library instance).
    TestModule& Tm()
    {
        // Created on first use. From then on the library stays in the process even when the frame
        // unloads its copy, so settings made before a load take effect in it, and counters can
        // still be read after an unload or after the window is gone.
        if (!testModule)
        {
            testModule = std::make_unique<TestModule>();
            EXPECT_NE(testModule->fail, nullptr) << testModule->Error();
        }
        return *testModule;
    }

    // A scratch folder removed after the test.
    const std::string& Scratch()
    {
        // The folder is made once per test and its name kept, so repeated calls build paths in the
        // same place.
        if (scratch.empty())
            scratch = MakeTempDir("keystead-modules");
        return scratch;
    }

    // The slot tree is the empty one of a frame without slots.
    void ExpectEmptyViews()
    {
        EXPECT_EQ(slotTree()->GetItemText(slotRoot()), "No Slots");
        EXPECT_EQ(slotTree()->GetChildrenCount(slotRoot()), 0u);
        EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot()), 0u);
        EXPECT_EQ(objectTree()->GetChildrenCount(objectRoot()), 0u);
        EXPECT_EQ(currentSessionChoice()->GetCount(), 0u);
        EXPECT_EQ(Status(1), "No Slots");
        EXPECT_EQ(Status(2), "No Sessions");
    }

    // Loads SoftHSM2 through the menu and checks it worked.
    void ExpectLoadWorks()
    {
        // Expects that no module is loaded on entry and leaves none behind, but the load does add
        // SoftHSM2 to the recent modules.
        prompts().Clear();
        LoadThroughDialog(SoftHsmEnv::ModulePath());
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
        EXPECT_TRUE(IsModuleLoaded());
        EXPECT_EQ(Status(0), "Module libsofthsm2.so loaded");
        Menu(ID_UNLOAD);
    }

    // Being a member, it is constructed before SetUp creates the frame. Being declared first, it
    // is destroyed last, after the test module has been released.
    SoftHsmEnv env;
    std::unique_ptr<TestModule> testModule;
    fs::path startDir;
    std::string scratch;
};

// Load

TEST_F(ModuleCommandsTest, LoadAsksForAModuleFileAndCancelDoesNothing)
{
    prompts().fileAnswers.push_back({false, wxString()});
    Menu(ID_LOAD);

    ASSERT_EQ(prompts().fileRequests.size(), 1u);
    const FileRequest& request = prompts().fileRequests[0];
    EXPECT_EQ(request.message, "Choose the Pkcs#11 module file to load");
    EXPECT_EQ(request.defaultDir, "");
    EXPECT_EQ(request.defaultFile, "");
    // The pattern ends in "*" so that versioned names such as "module7.so.2" are offered too, not
    // only those ending in ".so".
    EXPECT_EQ(request.wildcard, "Pkcs#11 module files (*.so)|*.so*");
    EXPECT_EQ(request.style, wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    EXPECT_EQ(request.name, "filedlg");

    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_FALSE(IsModuleLoaded());
    // The welcome text shows that the status bar was never touched. After a load and unload it
    // would read "No Pkcs#11 module loaded" instead.
    EXPECT_EQ(Status(0), "Welcome to Keystead");
    EXPECT_EQ(frame->RecentModules()->GetCount(), 0u);
    EXPECT_EQ(StoreValues(configDir).count("file1"), 0u);
}

// The guard against a second module is tried along three routes: the Load command, a recent entry,
// and the LoadModule operation that both lead to. The module loaded first must stay in place
// throughout.
TEST_F(ModuleCommandsTest, LoadShowsTheModuleAndNeverLoadsASecondOne)
{
    LoadThroughDialog(SoftHsmEnv::ModulePath());
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    ASSERT_TRUE(IsModuleLoaded());
    EXPECT_FALSE(moduleInitialized());
    EXPECT_EQ(moduleFileName(), "libsofthsm2.so");
    EXPECT_EQ(Status(0), "Module libsofthsm2.so loaded");
    // Saved at once, not when the window closes.
    EXPECT_EQ(StoreValues(configDir)["file1"], SoftHsmEnv::ModulePath());

    // Load and a recent entry alike refuse while a module is loaded, before any dialog.
    for (int id : {static_cast<int>(ID_LOAD), firstRecentId})
    {
        prompts().Clear();
        Menu(id);
        EXPECT_EQ(OnlyMessage(), "Warning: A pkcs#11 module has been already loaded") << id;
        EXPECT_TRUE(prompts().fileRequests.empty()) << id;
        EXPECT_EQ(Status(0), "Module libsofthsm2.so loaded") << id;
    }
    // The internal operation refuses as well.
    prompts().Clear();
    // This library has no C_GetFunctionList, so getting past the guard would show the entry point
    // message instead of the warning. The count below confirms that the refused file did not enter
    // the list either.
    LoadModule(wxString::FromUTF8(FixturePath("libkeystead_nofunctionlist.so")));
    EXPECT_EQ(OnlyMessage(), "Warning: A pkcs#11 module has been already loaded");
    EXPECT_EQ(frame->RecentModules()->GetCount(), 1u);
}

TEST_F(ModuleCommandsTest, RelativePathNamesTheFileFromTheStartFolder)
{
    // A path relative to the working directory (as MODULE on the command line)
    // names the same file although loading moves into the module's folder first.
    const fs::path module = TestModulePath();
    // Only the name of the module's own folder. With the working directory set to that folder's
    // parent, "folder/file.so" is a valid path at the start but no longer once the process has
    // moved into the folder.
    const fs::path folder = module.parent_path().filename();
    fs::current_path(module.parent_path().parent_path());

    // The complaint is about a dependency and names the library, which shows that the library
    // itself was found through the relative path.
    LoadModule(wxString::FromUTF8((folder / "libkeystead_missingdep.so").string()));
    EXPECT_EQ(OnlyMessage(), "Error: Failed to load the selected module.\nError: One of the dll dependencies of "
                             "libkeystead_missingdep.so couldn't be found.");
    EXPECT_FALSE(IsModuleLoaded());

    // The start folder is set again because the failed attempt may already have moved the working
    // directory, and the second relative path needs the same starting point.
    fs::current_path(module.parent_path().parent_path());
    prompts().Clear();
    LoadModule(wxString::FromUTF8((folder / module.filename()).string()));
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    ASSERT_TRUE(IsModuleLoaded());
    EXPECT_EQ(Status(0), "Module libkeystead_testmodule.so loaded");
    // The working directory is now the module's folder, where the relative path given above would
    // no longer resolve. That is why the history and the settings file are expected to hold the
    // full path.
    EXPECT_EQ(fs::current_path(), module.parent_path());
    // The list keeps a path that still names the file from any folder.
    EXPECT_EQ(frame->RecentModules()->GetHistoryFile(0), module.string());
    EXPECT_EQ(StoreValues(configDir)["file1"], module.string());
}

TEST_F(ModuleCommandsTest, RecentModulesKeepTheNineNewestFirst)
{
    // Ten distinct files (copies, since the file history takes links to one file
    // for the same entry). Their names also show how the status text is made.
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i)
    {
        // Index 3 has no extension and index 7 a versioned one; the others are plain, such as
        // "module0.so". The status text must show each name in full, extension included.
        const std::string name = i == 3 ? "module3" : i == 7 ? "module7.so.2" : "module" + std::to_string(i) + ".so";
        paths.push_back(Scratch() + "/" + name);
        fs::copy_file(TestModulePath(), paths.back());
    }
    for (size_t i = 0; i < paths.size(); ++i)
    {
        LoadThroughDialog(paths[i]);
        ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
        EXPECT_EQ(Status(0), "Module " + FileName(paths[i]) + " loaded");
        EXPECT_EQ(StoreValues(configDir)["file1"], paths[i]) << i;
        // Each module is unloaded again, since the next load would otherwise be refused. The
        // recent list is not affected by unloading.
        Menu(ID_UNLOAD);
    }
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();

    wxFileHistory* history = frame->RecentModules();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(history->GetCount(), 9u);
    auto store = StoreValues(configDir);
    for (size_t i = 0; i < 9; ++i)
    {
        // Newest first: entry 0 is paths[9] and entry 8 is paths[1]. paths[0], the oldest of the
        // ten, has dropped out. Keys in the settings file count from 1, so entry 0 is stored as
        // "file1".
        const std::string& expected = paths[9 - i];
        EXPECT_EQ(history->GetHistoryFile(i), expected) << i;
        EXPECT_EQ(store["file" + std::to_string(i + 1)], expected) << i;
        wxMenuItem* item = bar->FindItem(firstRecentId + static_cast<int>(i));
        ASSERT_NE(item, nullptr) << i;
        // Only containment is checked, because wxFileHistory puts an entry number in front of the
        // name and may show the path in a shorter form.
        EXPECT_TRUE(item->GetItemLabelText().Contains(FileName(expected))) << item->GetItemLabelText();
    }
    EXPECT_EQ(bar->FindItem(firstRecentId + 9), nullptr);

    // The fifth entry (module5.so) loaded again from the menu moves to the top.
    ASSERT_EQ(history->GetHistoryFile(4), paths[5]);
    // Entry 4 is paths[9 - 4], which is paths[5], reached through id 5055.
    Menu(firstRecentId + 4);
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    EXPECT_EQ(Status(0), "Module module5.so loaded");
    // Indexes into paths after the reload. The order was 9 8 7 6 5 4 3 2 1; 5 moves to the front
    // and the ones before it shift down by one, so there are still nine entries and no duplicate.
    const std::vector<int> order = {5, 9, 8, 7, 6, 4, 3, 2, 1};
    store = StoreValues(configDir);
    for (size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ(history->GetHistoryFile(i), paths[order[i]]) << i;
        EXPECT_EQ(store["file" + std::to_string(i + 1)], paths[order[i]]) << i;
    }
}

TEST_F(ModuleCommandsTest, RecentEntryOfADeletedFileGivesTheLoadersDescription)
{
    const std::string path = Scratch() + "/Gone.so";
    fs::copy_file(TestModulePath(), path);
    LoadThroughDialog(path);
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    Menu(ID_UNLOAD);
    // The file goes only after a successful load has put it in the recent list, which leaves an
    // entry that points to nothing.
    fs::remove(path);

    prompts().Clear();
    Menu(firstRecentId);
    // The expected text is taken from the loader itself, after the file was removed, so it does
    // not depend on the wording of a particular C library. The loader's description follows "Error
    // " with no colon, unlike the messages the program words itself.
    EXPECT_EQ(OnlyMessage(), "Error: Failed to load the selected module.\nError " + wxString::FromUTF8(LoaderText(path)));
    EXPECT_FALSE(IsModuleLoaded());
    // This is the text left by the earlier unload; the failed load does not change the status bar.
    EXPECT_EQ(Status(0), "No Pkcs#11 module loaded");

    // A path that the loader looks up by name: its description begins with the
    // name, whose first letter comes lower-cased.
    DestroyFrame();
    WriteStore(configDir, "file1=Keystead_Absent_Module.so\n");
    CreateFrame();
    Menu(firstRecentId);
    const std::string text = LoaderText("Keystead_Absent_Module.so");
    // rfind with position 0 tests for a prefix. It checks the helper's own result first, so that
    // the comparison with the message below really covers a lower-cased name.
    EXPECT_EQ(text.rfind("keystead_Absent_Module.so", 0), 0u) << text;
    EXPECT_EQ(prompts().Last(), "Error: Failed to load the selected module.\nError " + wxString::FromUTF8(text));
    EXPECT_FALSE(IsModuleLoaded());
}

TEST_F(ModuleCommandsTest, RecentEntriesBeyondTheListDoNothing)
{
    DestroyFrame();
    WriteStore(configDir, std::string("file1=") + SoftHsmEnv::ModulePath() + "\n");
    CreateFrame();
    // Only "file1" is stored, so ids 5052 to 5059 have no history entry behind them. Each must be
    // ignored without a message.
    for (int id = firstRecentId + 1; id <= firstRecentId + 8; ++id)
        Menu(id);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_FALSE(IsModuleLoaded());
    // The one real entry still loads, so the silence above did not come from recent entries being
    // ignored altogether.
    Menu(firstRecentId);
    EXPECT_TRUE(IsModuleLoaded()) << prompts().Last();
}

// Load failures

TEST_F(ModuleCommandsTest, LoadFailuresLeaveNoModuleAndLoadWorksAgain)
{
    const std::string notElf = Scratch() + "/notalibrary.so";
    // The temporary stream closes the file at the end of this statement, before LoaderText opens
    // it while the cases are being built.
    std::ofstream(notElf) << "not a shared object\n";

    struct Case
    {
        std::string path;
        wxString message;
    };
    // The cases cover the stages at which a load can fail: a library for another architecture, a
    // missing dependency, a file that is no library at all, and a library that loads but lacks the
    // entry point.
    const std::vector<Case> cases = {
        {FixturePath("libkeystead_elf32.so"),
         "Failed to load the selected module.\nError: libkeystead_elf32.so is not a valid 64-bit dll"},
        {FixturePath("libkeystead_aarch64.so"),
         "Failed to load the selected module.\nError: libkeystead_aarch64.so is not a valid 64-bit dll"},
        {FixturePath("libkeystead_missingdep.so"),
         "Failed to load the selected module.\nError: One of the dll dependencies of libkeystead_missingdep.so "
         "couldn't be found."},
        {notElf, "Failed to load the selected module.\nError " + wxString::FromUTF8(LoaderText(notElf))},
        {FixturePath("libkeystead_nofunctionlist.so"), "\"C_GetFunctionList\" Entry point not found on the loaded dll"},
    };
    for (const Case& c : cases)
    {
        // A missing fixture would also fail to load, but for another reason, so its absence is
        // reported here first.
        ASSERT_TRUE(fs::exists(c.path)) << c.path;
        prompts().Clear();
        LoadThroughDialog(c.path);
        EXPECT_EQ(OnlyMessage(), "Error: " + c.message) << c.path;
        EXPECT_FALSE(IsModuleLoaded()) << c.path;
        EXPECT_EQ(Status(0), "Welcome to Keystead") << c.path;
        EXPECT_EQ(frame->RecentModules()->GetCount(), 0u) << c.path;
        // Nothing of it stays in the process.
        void* resident = dlopen(c.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        // With RTLD_NOLOAD, dlopen returns a handle only for a library that is already in the
        // process. This matters most for the last case, which does load and must be closed again
        // once the entry point is not found. A handle obtained here adds a reference, so it is
        // released below.
        EXPECT_EQ(resident, nullptr) << c.path;
        if (resident)
            dlclose(resident);
    }
    ExpectLoadWorks();
}

TEST_F(ModuleCommandsTest, RefusedFunctionListIsReportedAndTheModuleUnloaded)
{
    const std::pair<CK_RV, const char*> codes[] = {{CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
                                                   {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"}};
    for (const auto& [rv, name] : codes)
    {
        // A module loaded and unloaded before leaves its list in the call layer.
        LoadThroughDialog(SoftHsmEnv::ModulePath());
        Menu(ID_UNLOAD);
        // Makes sure an old list is really there. Without it, the check for a null list after the
        // refusal would prove nothing.
        ASSERT_NE(Cryptoki().GetFunctionList(), nullptr);
        log->Clear();

        // Set through the test's own handle before the frame loads the library, so the refusal is
        // already in force when the frame asks for the list.
        Tm().refuseFunctionList(rv);
        prompts().Clear();
        LoadThroughDialog(TestModulePath());
        EXPECT_EQ(OnlyMessage(), wxString("Error: C_GetFunctionList failed with error ") + name);
        EXPECT_FALSE(IsModuleLoaded()) << name;
        EXPECT_EQ(Status(0), "No Pkcs#11 module loaded") << name;
        // The one entry is SoftHSM2. The refused module is not added, and loading SoftHSM2 again
        // in the second round does not create a duplicate.
        EXPECT_EQ(frame->RecentModules()->GetCount(), 1u) << name;
        // Nothing else was asked of the module, and the call layer holds no list.
        EXPECT_TRUE(Calls("C_").empty()) << log->Transcript();
        EXPECT_EQ(Cryptoki().GetFunctionList(), nullptr) << name;
    }
    // CKR_OK lifts the refusal, and the same file then loads normally.
    Tm().refuseFunctionList(CKR_OK);
    prompts().Clear();
    LoadThroughDialog(TestModulePath());
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_TRUE(IsModuleLoaded());
    EXPECT_EQ(Status(0), "Module libkeystead_testmodule.so loaded");
}

// Initialize

TEST_F(ModuleCommandsTest, InitializeBringsTheModuleUp)
{
    ASSERT_TRUE(env.InitToken("Token1", "12345678", "1111"));
    LoadThroughDialog(SoftHsmEnv::ModulePath());
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    // Another page is brought to the front so that the later check for PAGE_SLOTS shows a real
    // switch.
    ShowPage(PAGE_OBJECTS);
    SetVendorAttributes(true);   // left from an earlier module
    log->Clear();

    Menu(ID_INITIALIZE);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    ASSERT_TRUE(moduleInitialized());
    EXPECT_FALSE(vendorAttributes());   // SoftHSM is not one of the three makers
    EXPECT_EQ(frame->Notebook()->GetSelection(), PAGE_SLOTS);
    ASSERT_FALSE(log->Records().empty());
    // Plain initialization passes a null argument, and C_Initialize is the first module call to be
    // logged.
    EXPECT_EQ(log->Records()[0], "C_Initialize(" + PointerText(nullptr) + ")");

    // Expected texts from the module itself (the frame's library instance).
    LoadedModule softhsm(SoftHsmEnv::ModulePath());
    // A second handle to the library the frame has already initialized. Its functions can be
    // called directly, without another C_Initialize and without going through the frame.
    ASSERT_NE(softhsm.List(), nullptr);
    CK_INFO info;
    ASSERT_EQ(softhsm.List()->C_GetInfo(&info), CKR_OK);
    const std::string description = Bytes(info.libraryDescription, sizeof info.libraryDescription);
    ASSERT_EQ(description.back(), ' ');   // the trim has work to do
    EXPECT_EQ(Status(0), "Module libsofthsm2.so (" + wxString::FromUTF8(Trimmed(description)) + ") loaded");

    CK_ULONG count = 0;
    // The usual PKCS#11 pair of calls: a null buffer returns only the number of slots, then the
    // second call fills a buffer of that size. CK_FALSE includes slots without a token.
    ASSERT_EQ(softhsm.List()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> ids(count);
    ASSERT_EQ(softhsm.List()->C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_OK);
    ASSERT_GE(count, 2u);
    std::sort(ids.begin(), ids.end());   // the tree keeps slots in ascending order
    EXPECT_EQ(slotTree()->GetItemText(slotRoot()), SignedDec(count) + " slots found");
    // The false limits the count to direct children, so anything below a slot node does not add to
    // it. An ASSERT is used because the loop below steps through one node for each slot.
    ASSERT_EQ(slotTree()->GetChildrenCount(slotRoot(), false), count);
    wxTreeItemIdValue cookie;
    wxTreeItemId node = slotTree()->GetFirstChild(slotRoot(), cookie);
    for (CK_SLOT_ID id : ids)
    {
        CK_SLOT_INFO slotInfo;
        ASSERT_EQ(softhsm.List()->C_GetSlotInfo(id, &slotInfo), CKR_OK);
        EXPECT_EQ(slotTree()->GetItemText(node),
                  wxString::FromUTF8(Trimmed(Bytes(slotInfo.slotDescription, sizeof slotInfo.slotDescription))));
        node = slotTree()->GetNextChild(slotRoot(), cookie);
    }
    EXPECT_EQ(Status(1), wxString::Format("%d slots present", static_cast<int>(count)));

    // Initializing again reports the module's refusal and changes nothing.
    const wxString status = Status(0);
    const wxString tree = TreeText(slotTree(), slotRoot());
    Menu(ID_INITIALIZE);
    EXPECT_EQ(OnlyMessage(), "Error: Error CKR_CRYPTOKI_ALREADY_INITIALIZED while initilizing Pkcs#11 module.");
    EXPECT_TRUE(moduleInitialized());
    EXPECT_EQ(Status(0), status);
    EXPECT_EQ(TreeText(slotTree(), slotRoot()), tree);
}

TEST_F(ModuleCommandsTest, FailedInitializationLeavesTheModuleLoaded)
{
    Tm().fail("C_Initialize", CKR_DEVICE_ERROR);
    LoadThroughDialog(TestModulePath());
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    prompts().Clear();
    Menu(ID_INITIALIZE);
    EXPECT_EQ(OnlyMessage(), "Error: Error CKR_DEVICE_ERROR while initilizing Pkcs#11 module.");
    EXPECT_FALSE(moduleInitialized());
    EXPECT_EQ(slotMonitor(), nullptr);
    EXPECT_EQ(Status(0), "Module libkeystead_testmodule.so loaded");
    ExpectEmptyViews();
    // After a refused C_Initialize the frame must not go on to ask for slots.
    EXPECT_TRUE(Calls("C_GetSlotList").empty());

    // Once the module accepts, initialization goes through.
    Tm().fail("C_Initialize", CKR_OK);
    // Switches off the slot monitor, so initialization succeeds here without one being started.
    Menu(ID_DISABLE_WAIT_THREAD);
    Menu(ID_INITIALIZE);
    EXPECT_TRUE(moduleInitialized()) << prompts().Last();
    EXPECT_EQ(slotMonitor(), nullptr);   // the monitor is switched off
}

TEST_F(ModuleCommandsTest, DescriptionFailureIsShownInTheStatusBar)
{
    Tm().fail("C_GetInfo", CKR_DEVICE_ERROR);
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadThroughDialog(TestModulePath());
    // Set beforehand so that the check below can tell a flag that was cleared from one that was
    // never set.
    SetVendorAttributes(true);
    Menu(ID_INITIALIZE);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_TRUE(moduleInitialized());
    EXPECT_FALSE(vendorAttributes());
    EXPECT_EQ(Status(0), "Module libkeystead_testmodule.so loaded (Error CKR_DEVICE_ERROR while getting description) ");
    // A failing C_GetInfo does not stop the rest of initialization: the slot tree has still been
    // filled.
    EXPECT_NE(slotTree()->GetItemText(slotRoot()), "No Slots");

    // Module Information reports the same failure in a box.
    prompts().Clear();
    Menu(ID_MODULE_INFORMATION);
    EXPECT_EQ(OnlyMessage(), "Error: Error CKR_DEVICE_ERROR while Getting module information.");
}

// The library description that DescribedInfo answers with.
const char* describedText = "";

// Stands in for the module's C_GetInfo. A plain function pointer carries no state, so the text
// comes from describedText, which must be set before the call and must fit into the 32-byte field.
// The text is copied without a terminator over the blanks: "Tabbed\t" takes 7 bytes and 25 blanks
// follow.
CK_RV DescribedInfo(CK_INFO_PTR info)
{
    std::memset(info, 0, sizeof *info);
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    std::memset(info->libraryDescription, ' ', sizeof info->libraryDescription);
    std::memcpy(info->libraryDescription, describedText, std::strlen(describedText));
    info->cryptokiVersion.major = 2;
    return CKR_OK;
}

TEST_F(ModuleCommandsTest, DescriptionLosesOnlyItsTrailingBlanks)
{
    struct Case
    {
        const char* description;
        const char* shown;
    };
    // Leading and inner blanks, tabs and line breaks must survive. The empty text leaves a field
    // of 32 blanks and shows as "()".
    const Case cases[] = {
        {"Keystead module", "Keystead module"},
        {"  Indented  twice", "  Indented  twice"},
        {"Tabbed\t", "Tabbed\t"},
        {"Line\n", "Line\n"},
        {"", ""},
    };
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadThroughDialog(TestModulePath());
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    // The module's own list, with C_GetInfo answering the chosen description.
    CK_FUNCTION_LIST described = *Cryptoki().GetFunctionList();
    described.C_GetInfo = DescribedInfo;
    Cryptoki().SetFunctionList(&described);
    for (const Case& c : cases)
    {
        describedText = c.description;
        // The description is read during initialization, so each case needs a fresh round. It is
        // finalized at the end, because a second C_Initialize would be refused.
        Menu(ID_INITIALIZE);
        ASSERT_TRUE(moduleInitialized()) << prompts().Last();
        EXPECT_EQ(Status(0), wxString("Module libkeystead_testmodule.so (") + c.shown + ") loaded");
        Menu(ID_FINALIZE);
    }
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    // The module is unloaded while the local function list still exists, so nothing is left for
    // TearDown to call through it.
    Menu(ID_UNLOAD);
}

TEST_F(ModuleCommandsTest, VendorAttributesFollowTheManufacturer)
{
    struct Case
    {
        const char* manufacturer;
        bool vendor;
    };
    // The maker's name may stand anywhere in the field, as in "A Gemplus card", but must match in
    // case and without gaps: "thales", "SAFENET" and "Gem plus" do not count.
    const Case cases[] = {
        {"SafeNet, Inc.", true},
        {"Thales Group and others", true},
        {"A Gemplus card", true},
        {"thales", false},
        {"SAFENET", false},
        {"Gem plus", false},
        {"SoftHSM", false},
    };
    Tm();
    Menu(ID_DISABLE_WAIT_THREAD);
    for (const Case& c : cases)
    {
        // Set while the frame has no module loaded; it carries over into the load because the
        // test's own handle keeps the library in the process.
        Tm().setManufacturer(c.manufacturer);
        LoadThroughDialog(TestModulePath());
        Menu(ID_INITIALIZE);
        ASSERT_TRUE(moduleInitialized()) << prompts().Last();
        EXPECT_EQ(vendorAttributes(), c.vendor) << c.manufacturer;
        Menu(ID_UNLOAD);
    }
}

// Module Information

TEST_F(ModuleCommandsTest, ModuleInformationShowsTheModulesInfo)
{
    LoadThroughDialog(SoftHsmEnv::ModulePath());
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();

    // SoftHSM2 answers nothing before initialization.
    prompts().Clear();
    Menu(ID_MODULE_INFORMATION);
    EXPECT_EQ(OnlyMessage(), "Error: Error CKR_CRYPTOKI_NOT_INITIALIZED while Getting module information.");

    Menu(ID_INITIALIZE);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();
    LoadedModule softhsm(SoftHsmEnv::ModulePath());
    CK_INFO info;
    ASSERT_EQ(softhsm.List()->C_GetInfo(&info), CKR_OK);
    char versions[128];
    // The minor number always has at least two digits, so version 2.40 prints as "2.40" and a
    // minor number of 4 as "04".
    std::snprintf(versions, sizeof versions, "\nCryptoki version = %d.%.2d\nLibrary version = %d.%.2d\n",
                  info.cryptokiVersion.major, info.cryptokiVersion.minor, info.libraryVersion.major,
                  info.libraryVersion.minor);
    // Both text fields appear at full width with their padding blanks, unlike the status bar,
    // which shows the description trimmed.
    const std::string expected = "Manifacturer : " + Bytes(info.manufacturerID, sizeof info.manufacturerID) +
                                 "\nDescription : " + Bytes(info.libraryDescription, sizeof info.libraryDescription) +
                                 versions;

    prompts().Clear();
    Menu(ID_MODULE_INFORMATION);
    ASSERT_EQ(prompts().messages.size(), 1u);
    EXPECT_EQ(prompts().messages[0].caption, "Information");
    EXPECT_EQ(prompts().messages[0].text, wxString::FromUTF8(expected));
}

// Finalize and Unload

TEST_F(ModuleCommandsTest, FinalizeOfANeverInitializedModuleChangesNothing)
{
    LoadThroughDialog(SoftHsmEnv::ModulePath());
    prompts().Clear();
    Menu(ID_FINALIZE);
    EXPECT_EQ(OnlyMessage(), "Error: Error CKR_CRYPTOKI_NOT_INITIALIZED while finalizing Pkcs#11 module.");
    EXPECT_TRUE(IsModuleLoaded());
    EXPECT_FALSE(moduleInitialized());
    EXPECT_EQ(Status(0), "Module libsofthsm2.so loaded");
    // Still usable.
    Menu(ID_INITIALIZE);
    EXPECT_TRUE(moduleInitialized()) << prompts().Last();
}

TEST_F(ModuleCommandsTest, FinalizeStopsTheMonitorAndEmptiesTheViews)
{
    Tm();
    LoadThroughDialog(TestModulePath());
    Menu(ID_INITIALIZE);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();
    ASSERT_NE(slotMonitor(), nullptr);
    // The monitor starts waiting in its own time, so the test polls until the module reports one
    // waiter. Without this, the later counts could be read before the monitor had got that far.
    ASSERT_TRUE(WaitUntil([&] { return Tm().waiting() == 1; }));
    const wxString status = Status(0);
    EXPECT_EQ(status, "Module libkeystead_testmodule.so (Implementation of PKCS11) loaded");

    // A refused C_Finalize keeps everything running.
    Tm().fail("C_Finalize", CKR_DEVICE_ERROR);
    prompts().Clear();
    Menu(ID_FINALIZE);
    EXPECT_EQ(OnlyMessage(), "Error: Error CKR_DEVICE_ERROR while finalizing Pkcs#11 module.");
    EXPECT_TRUE(moduleInitialized());
    EXPECT_NE(slotMonitor(), nullptr);
    // The refused C_Finalize must not have ended the wait or replaced the monitor.
    EXPECT_EQ(Tm().waiting(), 1);
    EXPECT_NE(slotTree()->GetItemText(slotRoot()), "No Slots");

    Tm().fail("C_Finalize", CKR_OK);
    prompts().Clear();
    log->Clear();
    Menu(ID_FINALIZE);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_FALSE(moduleInitialized());
    EXPECT_EQ(slotMonitor(), nullptr);
    // Read at once, without polling: by the time the command returns, the monitor must have left
    // the module.
    EXPECT_EQ(Tm().waiting(), 0);
    EXPECT_EQ(Calls("C_Finalize(").size(), 1u) << log->Transcript();
    ExpectEmptyViews();
    // The module is still loaded, so the status bar keeps its name and description.
    EXPECT_EQ(Status(0), status);
    EXPECT_TRUE(IsModuleLoaded());

    // The module can be brought up again, with a new monitor.
    Menu(ID_INITIALIZE);
    EXPECT_TRUE(moduleInitialized()) << prompts().Last();
    EXPECT_NE(slotMonitor(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Tm().waiting() == 1; }));
    Menu(ID_UNLOAD);
}

TEST_F(ModuleCommandsTest, UnloadFinalizesOnlyAnInitializedModule)
{
    for (bool initialize : {true, false})
    {
        SCOPED_TRACE(initialize ? "initialized" : "loaded only");
        prompts().Clear();
        // The library outlives the unload of the previous round because Tm() holds it, so its call
        // counts have to be cleared before the next one.
        Tm().reset();
        LoadThroughDialog(TestModulePath());
        ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
        if (initialize)
        {
            Menu(ID_INITIALIZE);
            ASSERT_TRUE(moduleInitialized());
            ASSERT_TRUE(WaitUntil([&] { return Tm().waiting() == 1; }));
        }
        log->Clear();
        Menu(ID_UNLOAD);
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
        // Counted on both sides: here by the module itself, and below from the frame's log. A
        // module that was only loaded must not see C_Finalize at all.
        EXPECT_EQ(Tm().callCount("C_Finalize"), initialize ? 1 : 0);
        EXPECT_EQ(Calls("C_Finalize(").size(), initialize ? 1u : 0u) << log->Transcript();
        EXPECT_FALSE(IsModuleLoaded());
        EXPECT_FALSE(moduleInitialized());
        EXPECT_EQ(slotMonitor(), nullptr);
        EXPECT_EQ(Tm().waiting(), 0);
        ExpectEmptyViews();
        EXPECT_EQ(Status(0), "No Pkcs#11 module loaded");

        // Every module command is guarded again.
        prompts().Clear();
        Menu(ID_INITIALIZE);
        EXPECT_EQ(OnlyMessage(), "Warning: No pkcs#11 module loaded yet");
    }
    ExpectLoadWorks();
}

// Initialize With Arguments

TEST_F(ModuleCommandsTest, InitializeWithArgumentsLogsTheMutexChoice)
{
    LoadThroughDialog(SoftHsmEnv::ModulePath());
    struct Case
    {
        bool mutexes;
        bool osLocking;
        const char* logged;
    };
    // The second and third case differ only in the locking option and log the same text, so the
    // logged word depends on the mutex choice alone.
    const Case cases[] = {{true, true, "builtin"}, {false, true, "NULL"}, {false, false, "NULL"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        // Runs while Menu() below has the dialog open, within the same round, which is why
        // capturing c by reference works. The value it returns is taken as the dialog's result.
        prompts().dialogScripts.push_back([&](wxDialog& dialog) {
            // The pointer form of the cast yields null for another kind of dialog, which is then
            // reported and cancelled instead of ending the test with an exception.
            auto* init = dynamic_cast<MyInitDialog*>(&dialog);
            EXPECT_NE(init, nullptr);
            if (!init)
                return static_cast<int>(wxID_CANCEL);
            init->useMutexes->SetValue(c.mutexes);
            init->osLockingOk->SetValue(c.osLocking);
            wxCommandEvent ok(wxEVT_BUTTON, ID_INIT_OK);
            init->ProcessWindowEvent(ok);
            return init->GetReturnCode();
        });
        log->Clear();
        prompts().Clear();
        Menu(ID_INITIALIZE_WITH_ARGUMENTS);
        // An empty queue proves that the dialog was opened and its script used.
        EXPECT_TRUE(prompts().dialogScripts.empty());
        EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
        EXPECT_TRUE(moduleInitialized());
        const auto calls = Calls("C_Initialize(");
        ASSERT_EQ(calls.size(), 1u) << log->Transcript();
        // The record has two lines: the call with the argument's address as 16 upper-case hex
        // digits, then the mutex choice. regex_match needs the whole text to fit, so anything
        // extra fails too.
        const std::regex form("C_Initialize\\(0x([0-9A-F]{16})\\)\n\tmutex functions = " + std::string(c.logged));
        std::smatch match;
        const std::string text = calls[0].ToStdString();
        ASSERT_TRUE(std::regex_match(text, match, form)) << text;
        // The address must not be all zeros: this command passes an argument structure, where
        // plain Initialize passes null.
        EXPECT_NE(match[1].str(), std::string(16, '0'));
        EXPECT_NE(Status(0).Find("Module libsofthsm2.so ("), wxNOT_FOUND) << Status(0);
        Menu(ID_FINALIZE);
        ASSERT_FALSE(moduleInitialized()) << prompts().Last();
    }
}

TEST_F(ModuleCommandsTest, InitializeWithArgumentsCancelledDoesNothing)
{
    LoadThroughDialog(SoftHsmEnv::ModulePath());
    std::vector<bool> initialStates;
    // One script for each of the two openings. Both leave changed values behind before cancelling,
    // so the second opening would show anything carried over from the first.
    for (int round = 0; round < 2; ++round)
        prompts().dialogScripts.push_back([&](wxDialog& dialog) {
            auto& init = dynamic_cast<MyInitDialog&>(dialog);
            // Every opening starts afresh, whatever the previous one was left with.
            initialStates.push_back(init.useMutexes->GetValue() && init.osLockingOk->GetValue() &&
                                    !init.cantCreateThreads->GetValue() && !init.useNssParameters->GetValue() &&
                                    init.configDir->GetValue().empty() && !init.configDir->IsEnabled());
            init.useMutexes->SetValue(false);
            init.useNssParameters->SetValue(true);
            init.configDir->SetValue("/somewhere");
            return static_cast<int>(wxID_CANCEL);
        });
    log->Clear();
    Menu(ID_INITIALIZE_WITH_ARGUMENTS);
    Menu(ID_INITIALIZE_WITH_ARGUMENTS);
    // Two entries also show that the dialog really opened twice, and that each time it had its
    // defaults.
    EXPECT_EQ(initialStates, std::vector<bool>({true, true}));
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_TRUE(Calls("C_").empty()) << log->Transcript();
    EXPECT_FALSE(moduleInitialized());
    EXPECT_EQ(Status(0), "Module libsofthsm2.so loaded");
}

TEST_F(ModuleCommandsTest, NssSoftTokenNeedsItsParameters)
{
    const std::string softokn = NssSoftokenPath();
    if (softokn.empty())
        GTEST_SKIP() << "libsoftokn3.so is not installed";
    const std::string db = Scratch() + "/nssdb";
    fs::create_directories(db);
    std::string output;
    // The database must exist before the soft token is pointed at it. The "sql:" prefix selects
    // NSS's SQLite format and is repeated in the directory entered further down.
    ASSERT_EQ(RunCommand("certutil -N --empty-password -d sql:" + ShellQuote(db), &output), 0) << output;

    LoadThroughDialog(softokn);
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    EXPECT_EQ(Status(0), "Module libsoftokn3.so loaded");

    // Without its parameter text the soft token refuses.
    prompts().Clear();
    Menu(ID_INITIALIZE);
    EXPECT_EQ(OnlyMessage(), "Error: Error CKR_ARGUMENTS_BAD while initilizing Pkcs#11 module.");
    EXPECT_FALSE(moduleInitialized());
    ExpectEmptyViews();

    // With NSS checked and no directory, OK warns and the dialog stays open with
    // its contents; then the directory is filled in and OK goes through.
    std::vector<RecordedMessage> warnings;
    // Kept outside the script because the state between the two presses of OK can only be seen
    // while the dialog is open; the checks follow once the command has returned.
    bool stayedOpen = false;
    prompts().dialogScripts.push_back([&](wxDialog& dialog) {
        auto& init = dynamic_cast<MyInitDialog&>(dialog);
        init.useNssParameters->SetValue(true);
        // Setting a wxCheckBox from code sends no event, so the click is imitated by hand.
        // SetInt(1) marks the event as "checked" for the handler.
        wxCommandEvent toggle(wxEVT_CHECKBOX, ID_INIT_USE_NSS_PARAMETERS);
        toggle.SetInt(1);
        init.ProcessWindowEvent(toggle);
        init.secmod->SetValue("secmod.db");
        wxCommandEvent ok(wxEVT_BUTTON, ID_INIT_OK);
        init.ProcessWindowEvent(ok);
        warnings = prompts().messages;
        // A return code of 0 means that the first OK has not ended the dialog. The other two
        // conditions show that the entries were not reset.
        stayedOpen = init.GetReturnCode() == 0 && init.secmod->GetValue() == "secmod.db" &&
                     init.useNssParameters->GetValue();
        init.configDir->SetValue(wxString::FromUTF8("sql:" + db));
        init.ProcessWindowEvent(ok);
        return init.GetReturnCode();
    });
    prompts().Clear();
    log->Clear();
    Menu(ID_INITIALIZE_WITH_ARGUMENTS);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].caption, "Warning");
    EXPECT_EQ(warnings[0].text, "No configuration directory specified");
    EXPECT_EQ(warnings[0].icon, wxICON_EXCLAMATION);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(prompts().messages.size(), 1u) << prompts().Last();   // only the warning
    ASSERT_TRUE(moduleInitialized());
    ASSERT_EQ(Calls("C_Initialize(").size(), 1u);
    // The mutex option was left at its default, which is on, so the log names the built-in
    // functions.
    EXPECT_TRUE(Calls("C_Initialize(")[0].EndsWith(")\n\tmutex functions = builtin"));

    // The soft token's slots are listed.
    LoadedModule nss(softokn);
    ASSERT_NE(nss.List(), nullptr);
    CK_ULONG count = 0;
    ASSERT_EQ(nss.List()->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    ASSERT_GE(count, 2u);
    std::vector<CK_SLOT_ID> ids(count);
    ASSERT_EQ(nss.List()->C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_OK);
    EXPECT_EQ(slotTree()->GetItemText(slotRoot()), SignedDec(count) + " slots found");
    for (CK_SLOT_ID id : ids)
    {
        CK_SLOT_INFO slotInfo;
        ASSERT_EQ(nss.List()->C_GetSlotInfo(id, &slotInfo), CKR_OK);
        const wxString text = wxString::FromUTF8(Trimmed(Bytes(slotInfo.slotDescription, sizeof slotInfo.slotDescription)));
        // Slots are looked up by their text, so the order of the nodes does not matter here.
        EXPECT_TRUE(FindChild(slotTree(), slotRoot(), text).IsOk()) << text;
    }
    EXPECT_TRUE(Status(0).StartsWith("Module libsoftokn3.so (")) << Status(0);
    Menu(ID_UNLOAD);
    EXPECT_EQ(Status(0), "No Pkcs#11 module loaded");
}

// Closing the window

TEST_F(ModuleCommandsTest, ClosingTheWindowFinalizesBeforeTheMonitorEnds)
{
    // Taken before anything else, so that the library and its counters are still there once the
    // frame is gone.
    Tm();
    LoadThroughDialog(TestModulePath());
    Menu(ID_INITIALIZE);
    ASSERT_TRUE(moduleInitialized()) << prompts().Last();
    ASSERT_TRUE(WaitUntil([&] { return Tm().waiting() == 1; }));
    log->Clear();

    // A capture of its own is the log target while the window goes.
    log.reset();
    wxLog::SetActiveTarget(nullptr);
    // Created after the fixture's capture has been removed and the active target cleared, and kept
    // apart from the frame, so it still receives what is logged while the window is destroyed.
    auto capture = std::make_unique<LogCapture>();
    delete frame;
    // Cleared so that the fixture does not use or delete the destroyed window.
    frame = nullptr;
    ProcessPendingEvents();
    // Copied out before the capture is destroyed on the next line.
    const std::vector<wxString> records = capture->Records();
    capture.reset();

    EXPECT_EQ(Tm().waiting(), 0);
    EXPECT_EQ(Tm().callCount("C_Finalize"), 1);
    ASSERT_FALSE(records.empty());
    // C_Finalize comes before any other record, with the null argument the standard asks for. It
    // is this call that lets a monitor still waiting in the module come back.
    EXPECT_EQ(records[0], "C_Finalize(" + PointerText(nullptr) + ")") << records[0];
    // Gives the fixture a frame again, so TearDown finds the state it has after any other test.
    CreateFrame();
}

} // namespace
