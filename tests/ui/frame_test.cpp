// The main window as built: menus, pages, status bar, trees, log window, about
// box and the window position kept in the settings store.
#include "gui/FrameFixture.h"

#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"

#include "cryptoki/CryptokiObject.h"
#include "common/Ids.h"
#include "ui/MyAboutDialog.h"
#include "ui/MyLogWindow.h"
#include "common/Prompts.h"
#include "ui/Resources.h"
#include "ui/Settings.h"

#include <wx/aui/auibook.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filehistory.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textfile.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct MenuRow
{
    int menu;
    const char* label;   // nullptr: a separator
    const char* help;
    int id;
    wxItemKind kind;
};

const char* const menuTitles[] = {"Module", "Slots", "Sessions", "Objects", "LOG", "Help"};

const MenuRow menuRows[] = {
    {0, "Load", "Load a Pkcs#11 module file", 6999, wxITEM_NORMAL},
    {0, "Initialize", "Initialize the Pkcs#11 module", 7000, wxITEM_NORMAL},
    {0, "Initialize With Arguments", "Initialize the Pkcs#11 module with special arguments", 7001, wxITEM_NORMAL},
    {0, "Module Information", "Get Pkcs#11 module information", 7002, wxITEM_NORMAL},
    {0, "Self-Test...", "Try the token's mechanisms with session keys and check the results with OpenSSL", 7302,
     wxITEM_NORMAL},
    {0, "Finalize", "Finalize the Pkcs#11 module", 7003, wxITEM_NORMAL},
    {0, "Unload", "Unload previously loaded Pkcs#11 module", 7004, wxITEM_NORMAL},
    {0, nullptr, nullptr, 0, wxITEM_SEPARATOR},
    {0, "Quit", "", 7005, wxITEM_NORMAL},
    // Without recent modules the registered modules' submenu follows Quit.
    {0, nullptr, nullptr, 0, wxITEM_SEPARATOR},
    {0, "Registered Modules", "Load a module registered with p11-kit", 7210, wxITEM_NORMAL},
    {1, "Update Slots Information", "Update the slots list view", 7006, wxITEM_NORMAL},
    {1, "Disable WaitForSlotEvent calling thread",
     "Don't start the thread that calls WaitForSlotEvent to update the slots state automatically", 7007, wxITEM_CHECK},
    {1, nullptr, nullptr, 0, wxITEM_SEPARATOR},
    {1, "Open R/W Session", "Open a Read/Write session on the selected slot", 7008, wxITEM_NORMAL},
    {1, "Open RO Session", "Open a Read Only session on the selected slot", 7009, wxITEM_NORMAL},
    {1, "Close All Session", "Close all openned sessions on the selected slot", 7010, wxITEM_NORMAL},
    {2, "Refresh sessions list", "Update the sessions information on the list", 7011, wxITEM_NORMAL},
    {2, "Close session", "Close the current session", 7012, wxITEM_NORMAL},
    {2, nullptr, nullptr, 0, wxITEM_SEPARATOR},
    {2, "Login", "Login to the current session", 7013, wxITEM_NORMAL},
    {2, "Logout", "Logout from the current session", 7014, wxITEM_NORMAL},
    {2, "Change PIN", "Modify the PIN of the currently logged user", 7015, wxITEM_NORMAL},
    {2, "Init PIN", "Initialize the normal user PIN (SO must be logged in)", 7016, wxITEM_NORMAL},
    {3, "Find All", "Find All Objects using the current session", 7017, wxITEM_NORMAL},
    {3, "Find Token Objects", "Find only Token Objects", 7018, wxITEM_NORMAL},
    {3, "Find Session Objects", "Find only session objects", 7019, wxITEM_NORMAL},
    {3, nullptr, nullptr, 0, wxITEM_SEPARATOR},
    {3, "Delete", "Delete selected object", 7020, wxITEM_NORMAL},
    {3, "Delete All", "Delete all object on the list", 7021, wxITEM_NORMAL},
    {3, nullptr, nullptr, 0, wxITEM_SEPARATOR},
    {3, "Export Certificate as DER...", "Save the selected certificate in a DER file", 7201, wxITEM_NORMAL},
    {3, "Export Certificate as PEM...", "Save the selected certificate in a PEM file", 7202, wxITEM_NORMAL},
    {3, "Export Public Key as DER...", "Save the selected public key as a DER SubjectPublicKeyInfo", 7203,
     wxITEM_NORMAL},
    {3, "Export Public Key as PEM...", "Save the selected public key as a PEM SubjectPublicKeyInfo", 7204,
     wxITEM_NORMAL},
    {3, "Export Attribute Value...", "Save the selected attribute's value in a file as it is", 7205, wxITEM_NORMAL},
    {3, "Make Certificate Request...",
     "Make a certificate request or a self-signed certificate signed with the selected private key", 7290,
     wxITEM_NORMAL},
    {3, "Import Certificate for this Key...",
     "Store a certificate file on the token with the selected key's CKA_ID and label", 7291, wxITEM_NORMAL},
    {3, "Copy PKCS#11 URI", "Copy the selected object's PKCS#11 URI to the clipboard", 7206, wxITEM_NORMAL},
    {4, "Log Window", "Show/Hide Loggin window", 7022, wxITEM_CHECK},
    {4, "Call Statistics", "Calls, failures and times of each module function", 7300, wxITEM_NORMAL},
    {4, "Show Durations", "Add each call's duration to its last line in the log", 7301, wxITEM_CHECK},
    {5, nullptr, nullptr, 0, wxITEM_SEPARATOR},
    {5, "About", "About the Slotwise application", 5014, wxITEM_NORMAL},
};

const char* const pageTitles[] = {
    "Slots Management", "Tokens Management", "Session Management", "Objects Management",
    "RSA Key Pair Generation", "Secret Key Generation", "Pfx/Pkcs#12 Import", "Certificate Import",
    "Data Objects Import", "Set Object Attributes", "Key Operation", "Digest Operation", "Random",
    "EC Key Pair"};

void WriteSettings(const std::string& dir, const std::string& content)
{
    const std::string folder = dir + "/Vantrel";
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/Keystead.conf") << content;
}

std::string ReadSettings(const std::string& dir)
{
    std::ifstream in(dir + "/Vantrel/Keystead.conf");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(FrameTest, MenusFollowTheMenuTable)
{
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 6u);
    for (size_t m = 0; m < 6; ++m)
        EXPECT_EQ(bar->GetMenuLabelText(m), menuTitles[m]);

    size_t position[6] = {};
    for (const MenuRow& row : menuRows)
    {
        wxMenu* menu = bar->GetMenu(row.menu);
        SCOPED_TRACE(row.label ? row.label : "separator");
        ASSERT_LT(position[row.menu], menu->GetMenuItemCount());
        wxMenuItem* item = menu->FindItemByPosition(position[row.menu]++);
        EXPECT_EQ(item->GetKind(), row.kind);
        if (row.kind == wxITEM_SEPARATOR)
            continue;
        EXPECT_EQ(item->GetItemLabelText(), row.label);
        EXPECT_EQ(item->GetHelp(), row.help);
        EXPECT_EQ(item->GetId(), row.id);
        if (row.kind == wxITEM_CHECK)
        {
            EXPECT_FALSE(item->IsChecked());
        }
    }
    // Only the Module menu may grow (recent modules); the others are complete.
    for (size_t m = 1; m < 6; ++m)
        EXPECT_EQ(bar->GetMenu(m)->GetMenuItemCount(), position[m]) << menuTitles[m];
}

// Alt+letter opens a menu and a letter chooses an item: the menu bar's titles
// and the items the window builds carry mnemonics, one letter per item in each
// menu; Ctrl+Q quits. (The object export and key certificate commands are
// shared with the object tree's context menu and carry none.)
TEST_F(FrameTest, MenusCarryMnemonicsAndQuitHasCtrlQ)
{
    wxMenuBar* bar = frame->GetMenuBar();
    const char* const titles[] = {"&Module", "&Slots", "S&essions", "&Objects", "&LOG", "&Help"};
    std::set<wxChar> barLetters;
    for (size_t m = 0; m < 6; ++m)
    {
        EXPECT_EQ(bar->GetMenuLabel(m), titles[m]);
        const wxString label = bar->GetMenuLabel(m);
        barLetters.insert(wxToupper(label[label.find('&') + 1]));
    }
    EXPECT_EQ(barLetters.size(), 6u);

    for (size_t m = 0; m < 6; ++m)
    {
        std::set<wxChar> letters;
        for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems())
        {
            if (item->IsSeparator() || (item->GetId() >= ID_EXPORT_CERTIFICATE_DER && item->GetId() <= ID_COPY_OBJECT_URI) ||
                item->GetId() == ID_MAKE_CERTIFICATE_REQUEST || item->GetId() == ID_IMPORT_CERTIFICATE_FOR_KEY)
                continue;
            const wxString label = item->GetItemLabel();
            SCOPED_TRACE(label.ToStdString());
            const size_t amp = label.find('&');
            ASSERT_NE(amp, wxString::npos);
            ASSERT_LT(amp + 1, label.length());
            EXPECT_TRUE(letters.insert(wxToupper(label[amp + 1])).second) << "mnemonic used twice";
        }
    }
    EXPECT_EQ(bar->FindItem(ID_LOAD)->GetItemLabel(), "&Load");
    EXPECT_EQ(bar->FindItem(ID_MENU_LOGOUT)->GetItemLabel(), "Log&out");

    wxMenuItem* quit = bar->FindItem(ID_QUIT);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->GetItemLabelText(), "Quit");
    std::unique_ptr<wxAcceleratorEntry> accel(quit->GetAccel());
    ASSERT_TRUE(accel);
    EXPECT_EQ(accel->GetFlags(), wxACCEL_CTRL);
    EXPECT_EQ(accel->GetKeyCode(), 'Q');
    EXPECT_EQ(accel->ToString(), "Ctrl+Q");
}

TEST_F(FrameTest, StartsWithFourteenPagesTreesAndStatusTexts)
{
    wxAuiNotebook* notebook = frame->Notebook();
    ASSERT_EQ(notebook->GetPageCount(), 14u);
    ASSERT_EQ(std::size(pageTitles), size_t(PAGE_COUNT));
    for (size_t i = 0; i < 14; ++i)
        EXPECT_EQ(notebook->GetPageText(i), pageTitles[i]);
    EXPECT_EQ(notebook->GetSelection(), 0);

    EXPECT_EQ(Status(0), "Welcome to Keystead");
    EXPECT_EQ(Status(1), "No Slots");
    EXPECT_EQ(Status(2), "No Sessions");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 3);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusWidth(0), -1);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusWidth(1), 150);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusWidth(2), 150);
    // Tabs on top that can be split, moved and scrolled, with a window list; no close buttons.
    EXPECT_EQ(notebook->GetWindowStyleFlag(), long(wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE |
                                                   wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_WINDOWLIST_BUTTON));

    EXPECT_EQ(frame->GetSize(), wxSize(661, 552));
    EXPECT_EQ(frame->GetMinSize(), wxSize(661, 552));

    EXPECT_EQ(TreeText(slotTree(), slotTree()->GetRootItem()), "No Slots\n");
    EXPECT_EQ(slotTree()->GetItemImage(slotRoot()), 0);
    EXPECT_FALSE(slotTree()->HasFlag(wxTR_HIDE_ROOT));
    EXPECT_TRUE(slotTree()->HasFlag(wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_ROW_LINES));
    EXPECT_EQ(sessionTree()->GetItemText(sessionTree()->GetRootItem()), "No Sessions");
    EXPECT_TRUE(sessionTree()->HasFlag(wxTR_HIDE_ROOT));
    EXPECT_EQ(objectTree()->GetItemText(objectTree()->GetRootItem()), "");
    EXPECT_TRUE(objectTree()->HasFlag(wxTR_HIDE_ROOT | wxTR_EDIT_LABELS));
    EXPECT_EQ(objectTree()->GetId(), 7036);

    const std::pair<wxTreeCtrl*, int> lists[] = {{slotTree(), 13}, {sessionTree(), 2}, {objectTree(), 19}};
    for (auto [tree, count] : lists)
    {
        ASSERT_NE(tree->GetImageList(), nullptr);
        EXPECT_EQ(tree->GetImageList()->GetImageCount(), count);
        int w = 0, h = 0;
        tree->GetImageList()->GetSize(0, w, h);
        EXPECT_EQ(wxSize(w, h), wxSize(16, 16));
    }
    EXPECT_EQ(currentSessionChoice()->GetCount(), 0u);
}

TEST_F(FrameTest, TitleAndIcons)
{
    EXPECT_EQ(MyFrame::ApplicationTitle(), "Keystead 64-Bit v1.3.22  By Vantrel");
    EXPECT_TRUE(ApplicationIcon().IsOk());
    EXPECT_TRUE(frame->LogWindow()->GetFrame()->GetIcon().IsOk());
    EXPECT_TRUE(ResourceBitmap("VantrelLogo").IsOk());
    EXPECT_FALSE(ResourceBitmap("NoSuchResource").IsOk());
}

// On a display scaled by 2 the icons are drawn from pictures made at twice
// the size, not the 16-pixel ones enlarged: each tree icon, the logo and the
// application icon have a 2x picture, and it is not a mere doubling.
TEST_F(FrameTest, IconsHavePicturesForDisplaysScaledBy2)
{
    const auto doubled = [](const wxBitmap& bitmap) {
        return wxBitmap(bitmap.ConvertToImage().Scale(bitmap.GetWidth() * 2, bitmap.GetHeight() * 2,
                                                      wxIMAGE_QUALITY_NEAREST));
    };
    const auto same = [](const wxBitmap& a, const wxBitmap& b) {
        const wxImage ia = a.ConvertToImage(), ib = b.ConvertToImage();
        return ia.GetSize() == ib.GetSize() &&
               std::equal(ia.GetData(), ia.GetData() + ia.GetWidth() * ia.GetHeight() * 3, ib.GetData());
    };
    const std::pair<const char*, wxTreeCtrl*> strips[] = {
        {"slotsImgList", slotTree()}, {"sessionsImgList", sessionTree()}, {"objectsImgList", objectTree()}};
    for (const auto& [name, tree] : strips)
    {
        SCOPED_TRACE(name);
        const wxVector<wxBitmapBundle> images = ResourceImages(name);
        ASSERT_EQ(static_cast<int>(images.size()), tree->GetImageCount());
        size_t redrawn = 0;
        for (const wxBitmapBundle& image : images)
        {
            EXPECT_EQ(image.GetPreferredBitmapSizeAtScale(1), wxSize(16, 16));
            EXPECT_EQ(image.GetPreferredBitmapSizeAtScale(2), wxSize(32, 32));
            const wxBitmap twice = image.GetBitmap(wxSize(32, 32));
            ASSERT_EQ(twice.GetSize(), wxSize(32, 32));
            redrawn += !same(twice, doubled(image.GetBitmap(wxSize(16, 16))));
        }
        EXPECT_GE(redrawn * 2, images.size());   // round shapes and slanted lines at least
    }
    const wxBitmapBundle logo = ResourceBundle("VantrelLogo");
    EXPECT_EQ(logo.GetPreferredBitmapSizeAtScale(2), ResourceBitmap("VantrelLogo").GetSize() * 2);
    EXPECT_FALSE(same(logo.GetBitmap(logo.GetPreferredBitmapSizeAtScale(2)), doubled(ResourceBitmap("VantrelLogo"))));
    const wxIconBundle icons = ApplicationIcons();
    ASSERT_EQ(icons.GetIconCount(), 2u);
    EXPECT_EQ(icons.GetIconByIndex(0).GetSize(), wxSize(32, 32));
    EXPECT_EQ(icons.GetIconByIndex(1).GetSize(), wxSize(64, 64));
}

TEST_F(FrameTest, StatusCountsFollowTheTrees)
{
    slotTree()->AppendItem(slotRoot(), "slot");
    UpdateStatusCounts();
    EXPECT_EQ(Status(1), "1 slots present");
    EXPECT_EQ(Status(2), "No Sessions");

    slotTree()->AppendItem(slotRoot(), "slot");
    sessionTree()->AppendItem(sessionRoot(), "Session 0x00000001");
    UpdateStatusCounts();
    EXPECT_EQ(Status(1), "2 slots present");
    EXPECT_EQ(Status(2), "1 sessions opened");

    ResetTrees();
    EXPECT_EQ(Status(1), "No Slots");
    EXPECT_EQ(Status(2), "No Sessions");
    EXPECT_EQ(TreeText(slotTree(), slotTree()->GetRootItem()), "No Slots\n");
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot()), 0u);
}

TEST_F(FrameTest, LogWindowStartsHiddenAndClosingOnlyHidesIt)
{
    MyLogWindow* logWindow = frame->LogWindow();
    wxMenuItem* item = frame->GetMenuBar()->FindItem(ID_LOG_WINDOW);
    EXPECT_FALSE(logWindow->GetFrame()->IsShown());
    EXPECT_FALSE(item->IsChecked());
    EXPECT_EQ(logWindow->GetFrame()->GetTitle(), "Keystead Log Window");

    // The capture sits in front of the log window; hand the log back to it.
    log.reset();
    EXPECT_TRUE(logWindow->GetTranscript().Contains(": Keystead started\n"));

    Menu(ID_LOG_WINDOW);
    EXPECT_TRUE(item->IsChecked());
    EXPECT_TRUE(logWindow->GetFrame()->IsShown());
    ProcessPendingEvents();   // let the window system map it before it is closed

    wxLogVerbose("%s", "written while shown\n");
    logWindow->GetFrame()->Close();   // the close box
    ProcessPendingEvents();
    EXPECT_FALSE(logWindow->GetFrame()->IsShown());
    EXPECT_FALSE(item->IsChecked());

    wxLogVerbose("%s", "written while hidden");
    Menu(ID_LOG_WINDOW);
    EXPECT_TRUE(logWindow->GetFrame()->IsShown());
    const wxString transcript = logWindow->GetTranscript();
    EXPECT_TRUE(transcript.Contains("Keystead started"));
    // A record ending in a line break leaves an empty line after it.
    EXPECT_TRUE(transcript.Contains(": written while shown\n\n")) << transcript;
    EXPECT_TRUE(transcript.Contains(": written while hidden\n"));
    Menu(ID_LOG_WINDOW);
    EXPECT_FALSE(logWindow->GetFrame()->IsShown());
}

TEST_F(FrameTest, CallRecordsReachTheLogWindowLikeAnyVerboseRecord)
{
    // Records of the call layer as a generic log target receives them...
    Cryptoki().C_Finalize(nullptr);
    const std::vector<wxString> records = log->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], "C_Finalize returned CKR_FUNCTION_NOT_SUPPORTED\n");

    // ...and as the log window keeps them: each stamped, on its own line.
    log.reset();
    MyLogWindow* logWindow = frame->LogWindow();
    const size_t before = logWindow->GetTranscript().length();
    Cryptoki().C_Finalize(nullptr);
    const wxString added = logWindow->GetTranscript().Mid(before);
    wxString expected;
    for (const wxString& record : records)
        expected += ": " + record + "\n";
    wxString unstamped;
    for (const wxString& line : wxSplit(added, '\n', '\0'))
        unstamped += (line.Find(": ") == wxNOT_FOUND ? line : line.Mid(line.Find(": "))) + "\n";
    EXPECT_EQ(unstamped.Left(expected.length()), expected) << added;
    EXPECT_TRUE(added.EndsWith("CKR_FUNCTION_NOT_SUPPORTED\n\n")) << added;
}

TEST_F(FrameTest, MessageBoxesDifferOnlyInCaptionAndIconAndCutOverlongTexts)
{
    struct Case
    {
        void (*show)(wxWindow*, const wxString&);
        const char* caption;
        long icon;
    };
    const Case cases[] = {
        {ShowWarning, "Warning", wxICON_EXCLAMATION},
        {ShowError, "Error", wxICON_ERROR},
        {ShowInformation, "Information", wxICON_INFORMATION},
    };
    const wxString multiLine = "C_Login returned\n\tCKR_PIN_INCORRECT";
    const wxString longest(L'x', 2047);
    const wxString tooLong = wxString(L'y', 2040) + "0123456789";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.caption);
        prompts().Clear();
        log->Clear();
        for (const wxString& text : {multiLine, longest, tooLong})
            c.show(frame, text);
        ASSERT_EQ(prompts().messages.size(), 3u);
        for (const RecordedMessage& message : prompts().messages)
        {
            EXPECT_EQ(message.caption, c.caption);
            EXPECT_EQ(message.icon, c.icon);
        }
        EXPECT_EQ(prompts().messages[0].text, multiLine);
        EXPECT_EQ(prompts().messages[1].text, longest);
        // The text is cut at its end after 2047 characters.
        EXPECT_EQ(prompts().messages[2].text, wxString(L'y', 2040) + "0123456");
        // Message boxes write nothing to the log.
        EXPECT_TRUE(log->Records().empty());
    }
}

TEST_F(FrameTest, AboutShowsTheAboutTextEachTime)
{
    std::vector<wxString> seen;
    for (int i = 0; i < 2; ++i)
        prompts().dialogScripts.push_back([&](wxDialog& dialog) {
            auto* about = dynamic_cast<MyAboutDialog*>(&dialog);
            EXPECT_NE(about, nullptr);
            EXPECT_EQ(dialog.GetTitle(), "About Keystead 64-Bit");
            seen.push_back(about ? about->GetAboutText() : wxString());
            return 0;
        });
    Menu(wxID_ABOUT);
    Menu(wxID_ABOUT);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "\nKeystead v1.3.22\n\nA Tool to manipulate Pkcs#11 cryptoki modules");
    EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(FrameTest, AboutDialogGrowsWithItsText)
{
    MyAboutDialog dialog(frame, wxID_ANY, "About Keystead 64-Bit");
    dialog.SetAboutText(MyAboutDialog::AboutText());
    const wxSize normal = dialog.GetSize();
    dialog.SetAboutText(MyAboutDialog::AboutText() + "\n" + wxString('W', 200));
    EXPECT_GT(dialog.GetSize().x, normal.x);
}

TEST_F(FrameTest, QuitAndExitCloseTheWindow)
{
    for (int id : {static_cast<int>(ID_QUIT), static_cast<int>(wxID_EXIT)})
    {
        bool closed = false;
        frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
            closed = true;
            EXPECT_FALSE(event.CanVeto());   // a forced close
            event.Veto();                    // keep the frame for the fixture
        });
        Menu(id);
        EXPECT_TRUE(closed) << id;
        DestroyFrame();
        CreateFrame();
    }
}

TEST_F(FrameTest, ModuleCommandsNeedAModule)
{
    for (int id : {7000, 7001, 7002, 7003, 7004, 7006})
    {
        prompts().Clear();
        Menu(id);
        ASSERT_EQ(prompts().messages.size(), 1u) << id;
        EXPECT_EQ(prompts().Last(), "Warning: No pkcs#11 module loaded yet") << id;
    }
}

// Window position and settings store.

TEST_F(FrameTest, PositionIsWrittenOnCloseAndReadAtStart)
{
    DestroyFrame();
    CreateFrame(wxPoint(100, 100));
    frame->Move(120, 80);
    wxMoveEvent move(wxPoint(120, 80));
    frame->ProcessWindowEvent(move);
    DestroyFrame();

    auto store = OpenSettings();
    EXPECT_EQ(store->ReadLong("xpos", -1), 120);
    EXPECT_EQ(store->ReadLong("ypos", -1), 80);
    EXPECT_EQ(ReadStartPosition(*store), wxPoint(120, 80));
    store.reset();
    CreateFrame();
}

TEST_F(FrameTest, MinimisedPositionIsStoredAsZero)
{
    wxMoveEvent move(wxPoint(-32000, -32000));
    frame->ProcessWindowEvent(move);
    DestroyFrame();
    auto store = OpenSettings();
    EXPECT_EQ(store->ReadLong("xpos", -1), 0);
    EXPECT_EQ(store->ReadLong("ypos", -1), 0);
    store.reset();
    CreateFrame();
}

TEST_F(FrameTest, StartPositionRules)
{
    DestroyFrame();
    struct Case
    {
        const char* content;
        wxPoint expected;
    };
    const Case cases[] = {
        {"", wxDefaultPosition},
        {"xpos=120\nypos=80\n", wxPoint(120, 80)},
        {"xpos=-5\nypos=-7\n", wxPoint(0, 0)},
        {"xpos=120\n", wxDefaultPosition},
        {"ypos=80\n", wxDefaultPosition},
        {"xpos=abc\nypos=80\n", wxDefaultPosition},
        {"\x01\x02garbage[[[\nxpos==\n", wxDefaultPosition},
    };
    for (const Case& c : cases)
    {
        WriteSettings(configDir, c.content);
        auto store = OpenSettings();
        EXPECT_EQ(ReadStartPosition(*store), c.expected) << c.content;
    }
    CreateFrame();
}

TEST_F(FrameTest, DefaultPositionCentresTheWindow)
{
    const wxRect screen = wxDisplay(wxDisplay::GetFromWindow(frame) == wxNOT_FOUND ? 0u
                                        : static_cast<unsigned>(wxDisplay::GetFromWindow(frame))).GetClientArea();
    const wxRect rect = frame->GetRect();
    EXPECT_NEAR(rect.x + rect.width / 2, screen.x + screen.width / 2, 40);
    EXPECT_NEAR(rect.y + rect.height / 2, screen.y + screen.height / 2, 60);
}

TEST_F(FrameTest, CorruptSettingsFileIsNotOverwritten)
{
    DestroyFrame();
    const std::string content = "file1=/opt/modules/one.so\nfile2=/opt/modules/two.so\n[broken\nxpos=12\n";
    WriteSettings(configDir, content);
    CreateFrame();
    // The log window says once why nothing will be kept.
    log.reset();
    const wxString problem = "Settings file " + wxString(configDir) +
                             "/Vantrel/Keystead.conf has errors: the window position and the recent modules are "
                             "not saved\n";
    const wxString transcript = frame->LogWindow()->GetTranscript();
    EXPECT_EQ(transcript.Freq('\n'), 2u) << transcript;
    EXPECT_TRUE(transcript.EndsWith(": " + problem)) << transcript;
    log = std::make_unique<LogCapture>();
    EXPECT_EQ(frame->GetPosition() == wxPoint(12, 0), false);
    wxMoveEvent move(wxPoint(300, 200));
    frame->ProcessWindowEvent(move);
    DestroyFrame();
    EXPECT_EQ(ReadSettings(configDir), content);
    CreateFrame();
}

TEST_F(FrameTest, UnreadableSettingsFileIsLeftAlone)
{
    DestroyFrame();
    const std::string content = "file1=/opt/m.so\nxpos=5\nypos=6\n";
    WriteSettings(configDir, content);
    const std::string path = configDir + "/Vantrel/Keystead.conf";
    chmod(path.c_str(), 0);
    if (geteuid() != 0)
    {
        CreateFrame();
        wxMoveEvent move(wxPoint(300, 200));
        frame->ProcessWindowEvent(move);
        DestroyFrame();
    }
    else
    {
        // Root reads every file: open, change and save the store as an ordinary
        // user in a child process.
        chmod(configDir.c_str(), 0777);
        chmod((configDir + "/Vantrel").c_str(), 0777);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            auto store = OpenSettings();
            store->Write("xpos", 300L);
            store->Write("file2", "/opt/other.so");
            SaveSettings(*store);
            const bool writable = SettingsWritable(*store);
            store.reset();
            _exit(writable ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the store counted as writable; 3: no ordinary user";
    }
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadSettings(configDir), content);
    CreateFrame();
}

TEST_F(FrameTest, RecentModulesAreReadFromTheStoreIntoTheModuleMenu)
{
    DestroyFrame();
    WriteSettings(configDir, "file1=/opt/a.so\nfile2=/opt/b.so\n");
    CreateFrame();
    wxFileHistory* history = frame->RecentModules();
    ASSERT_EQ(history->GetCount(), 2u);
    EXPECT_EQ(history->GetHistoryFile(0), "/opt/a.so");
    EXPECT_EQ(history->GetBaseId(), 5051);
    wxMenuItem* first = frame->GetMenuBar()->FindItem(5051);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->GetItemLabelText().Contains("a.so"));
    EXPECT_NE(frame->GetMenuBar()->FindItem(5052), nullptr);
    EXPECT_EQ(frame->GetMenuBar()->FindItem(5053), nullptr);
}

namespace {

// The recent-module entries of the Module menu, in menu order, as (id, label).
std::vector<std::pair<int, wxString>> RecentEntries(MyFrame* frame)
{
    std::vector<std::pair<int, wxString>> entries;
    for (wxMenuItem* item : frame->GetMenuBar()->GetMenu(0)->GetMenuItems())
        if (item->GetId() >= 5051 && item->GetId() <= 5059)
            entries.emplace_back(item->GetId(), item->GetItemLabelText());
    return entries;
}

} // namespace

// The Module menu as the user reads it after a restart with stored entries and
// after a further load: one entry per stored module, newest first, each entry
// loading the module its label names.
TEST_F(FrameTest, ModuleMenuListsEachRecentModuleOnce)
{
    DestroyFrame();
    const std::string dir = MakeTempDir("keystead-recent");
    const std::string a = dir + "/alpha.so", b = dir + "/beta.so";
    WriteSettings(configDir, "file1=" + a + "\nfile2=" + b + "\n");
    CreateFrame();

    wxMenu* module = frame->GetMenuBar()->GetMenu(0);
    // Load .. Unload (with Self-Test), separator, Quit, separator, two entries,
    // then the separator and the submenu of the registered modules.
    EXPECT_EQ(module->GetMenuItemCount(), 14u);
    auto entries = RecentEntries(frame);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, 5051);
    EXPECT_TRUE(entries[0].second.EndsWith("alpha.so")) << entries[0].second;
    EXPECT_EQ(entries[1].first, 5052);
    EXPECT_TRUE(entries[1].second.EndsWith("beta.so")) << entries[1].second;

    // Loading a third module puts it on top; the menu still holds each once.
    LoadModule(TestModulePath());
    ASSERT_TRUE(IsModuleLoaded()) << prompts().Last();
    Menu(ID_UNLOAD);
    entries = RecentEntries(frame);
    EXPECT_EQ(module->GetMenuItemCount(), 15u);
    EXPECT_EQ(module->FindItemByPosition(14)->GetId(), ID_REGISTERED_MODULES);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].second.EndsWith("libkeystead_testmodule.so")) << entries[0].second;
    EXPECT_TRUE(entries[1].second.EndsWith("alpha.so")) << entries[1].second;
    EXPECT_TRUE(entries[2].second.EndsWith("beta.so")) << entries[2].second;

    // Choosing an entry loads the module its label names (beta.so does not
    // exist: the loader's message names it).
    Menu(entries[2].first);
    EXPECT_FALSE(IsModuleLoaded());
    EXPECT_TRUE(prompts().Last().Contains("beta.so")) << prompts().Last();
    Menu(entries[0].first);
    EXPECT_TRUE(IsModuleLoaded()) << prompts().Last();
    EXPECT_EQ(Status(0), "Module libkeystead_testmodule.so loaded");
    Menu(ID_UNLOAD);
    RemoveTree(dir);
}

namespace {

// Records every message that would reach the user as a box at start-up.
class ErrorCounter : public wxLog
{
public:
    std::vector<wxString> errors;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            errors.push_back(msg);
    }
};

} // namespace

// A settings folder that cannot be created: start-up shows nothing, the log
// window says why the settings are not kept, and closing writes nothing.
TEST_F(FrameTest, SettingsFolderThatCannotBeCreated)
{
    DestroyFrame();
    const std::string blocker = configDir + "/not-a-folder";
    std::ofstream(blocker) << "a file where the folder would go\n";
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);

    // The counter hears what start-up logs until the main window makes its
    // log window the target.
    ErrorCounter counter;
    wxLog* previous = wxLog::SetActiveTarget(&counter);
    CreateFrame();
    ASSERT_NE(wxLog::GetActiveTarget(), &counter);
    EXPECT_TRUE(counter.errors.empty()) << counter.errors.front();
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();

    log.reset();
    const wxString transcript = frame->LogWindow()->GetTranscript();
    EXPECT_TRUE(transcript.EndsWith(": Settings folder " + wxString(blocker) +
                                    "/Vantrel cannot be created: the window position and the recent modules are "
                                    "not saved\n"))
        << transcript;
    log = std::make_unique<LogCapture>();
    DestroyFrame();   // the log window passed records on to the counter
    wxLog::SetActiveTarget(previous);
    setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    CreateFrame();
}
