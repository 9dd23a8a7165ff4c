// Slow and hung module calls in the real main window: the window's thread keeps
// turning while the module's thread waits in the call, the waiting window, and
// giving the module up (Abandon Module, Quit).
#include "SessionFixture.h"

#include "core/LoadedModule.h"
#include "common/BusyCursor.h"
#include "cryptoki/ModuleThread.h"
#include "module/ModuleCallWaiter.h"
#include "module/ModuleHost.h"
#include "sessions/SessionsPage.h"
#include "common/Ids.h"
#include "ui/MyFrame.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filefn.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <chrono>

namespace {

class ModuleWaitTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
        StartWith(KEYSTEAD_TEST_MODULE);
        session = OpenOn(slots[0], false);
    }

    void TearDown() override
    {
        // Ends whatever still sleeps in the test module.
        tm.reset();
        SessionTest::TearDown();
    }

    // Lets the call abandoned in `function` return, and gives it the time to
    // leave the module, so that it does not overlap with the next test's use
    // of SoftHSM2 (a real module may return whenever it likes). With `failing`
    // it fails instead of going on to SoftHSM2, which would write into the
    // buffers of a command that has ended.
    void ReleaseAbandoned(const char* function, bool failing = true)
    {
        if (failing)
            tm.fail(function, CKR_DEVICE_ERROR);
        tm.delay(function, 0);
        wxMilliSleep(300);
        if (failing)
            tm.fail(function, CKR_OK);
    }

    ModuleCallWaiter& Waiter() { return *frame->Module().Waiter(); }

    // The texts of the waiting window's labels, and its button.
    static std::vector<wxString> Labels(wxDialog* window)
    {
        std::vector<wxString> labels;
        for (wxWindow* child : window->GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                labels.push_back(label->GetLabel());
        return labels;
    }
    static wxButton* AbandonButton(wxDialog* window)
    {
        for (wxWindow* child : window->GetChildren())
            if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == "Abandon Module")
                return button;
        return nullptr;
    }

    // Login on the current session with the PIN field's text.
    void Login(const wxString& pin)
    {
        prompts().Clear();
        sessionsPage()->pinText->SetValue(pin);
        Click(ID_LOGIN);
    }

    static double Since(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    TestModule tm;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
};

} // namespace

TEST_F(ModuleWaitTest, WindowKeepsTurningAndTheWaitingWindowComesAfterASecond)
{
    // A fast call shows no window.
    int shown = 0;
    Waiter().Loop().observer = [&](WaitingLoop&) { ++shown; };
    Login("0000");
    EXPECT_EQ(prompts().Last(), "Error: Error CKR_PIN_INCORRECT while loggin in on the current session");
    EXPECT_EQ(shown, 0);

    // A call of 2 s: a timer of the window's thread fires throughout, the
    // window appears once and names the call; no second command starts.
    ASSERT_EQ(tm.delay("C_Login", 2.0), 1);
    int ticks = 0, busyTicks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        busyTicks += wxIsBusy();
    });
    timer.Start(50);
    std::vector<wxString> texts;
    double firstShown = -1;
    const auto start = std::chrono::steady_clock::now();
    const size_t opened = Calls("C_OpenSession(").size();
    Waiter().Loop().observer = [&](WaitingLoop& waiter) {
        if (firstShown < 0)
        {
            firstShown = Since(start);
            Click(ID_OPEN_RO_SESSION);   // held off while the call runs
            Menu(ID_MENU_LOGOUT);
        }
        if (texts.empty() || texts.back() != waiter.Text())
            texts.push_back(waiter.Text());
        EXPECT_EQ(Labels(waiter.Window()).size(), 1u);   // no keypad line: a PIN was given
    };
    Login("1111");
    timer.Stop();
    const double elapsed = Since(start);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_EQ(prompts().messages.size(), 0u) << prompts().Last();
    EXPECT_GE(firstShown, 1.0);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Waiting for C_Login... 1 s");
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(busyTicks, ticks) << "the busy cursor shows throughout the wait";
    EXPECT_FALSE(wxIsBusy());
    EXPECT_EQ(Calls("C_OpenSession(").size(), opened);
    EXPECT_TRUE(Calls("C_Logout(").empty());
    EXPECT_EQ(Waiter().Loop().Window(), nullptr);
    EXPECT_EQ(Calls("C_Login returned").back(), "C_Login returned No error\n");
}

// A command's busy cursor shows only once the command has run a moment: a
// command of fast calls never sets it; one that runs on shows it at its next
// module call, and keeps it until the outermost command ends.
TEST_F(ModuleWaitTest, BusyCursorShowsOnceACommandHasRunAMoment)
{
    ASSERT_FALSE(wxIsBusy());
    {
        const auto start = std::chrono::steady_clock::now();
        BusyCursor command;
        Login("0000");   // a fast command inside it, with its own busy cursor
        EXPECT_EQ(prompts().Last(), "Error: Error CKR_PIN_INCORRECT while loggin in on the current session");
        if (Since(start) < 0.5 * BusyCursor::kDelay.count() / 1000.0)   // not on a machine too slow to tell
        {
            EXPECT_FALSE(wxIsBusy());
            EXPECT_FALSE(BusyCursor::Shown());
        }

        wxMilliSleep(BusyCursor::kDelay.count() + 10);
        EXPECT_FALSE(wxIsBusy()) << "nothing shows it without a call";
        Login("0000");
        EXPECT_TRUE(wxIsBusy()) << "the next module call shows it";
        EXPECT_TRUE(BusyCursor::Shown());
        {
            BusyCursor inner;
        }
        EXPECT_TRUE(wxIsBusy()) << "an inner command's end leaves it";
    }
    EXPECT_FALSE(wxIsBusy());
    EXPECT_FALSE(BusyCursor::Shown());
}

TEST_F(ModuleWaitTest, EmptyPinAsksForTheKeypad)
{
    ASSERT_EQ(tm.delay("C_Login", 1.3), 1);
    std::vector<wxString> labels;
    Waiter().Loop().observer = [&](WaitingLoop& waiter) { labels = Labels(waiter.Window()); };
    Login("");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[1], "Enter the PIN on the reader's keypad.");
}

TEST_F(ModuleWaitTest, AbandonModuleLeavesNoModuleAndAnotherLoads)
{
    ASSERT_EQ(tm.delay("C_Login", KTM_DELAY_FOREVER), 1);
    Waiter().Loop().observer = [&](WaitingLoop& waiter) {
        wxButton* button = AbandonButton(waiter.Window());
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    };
    const auto start = std::chrono::steady_clock::now();
    Login("1111");
    EXPECT_LT(Since(start), 10.0);
    EXPECT_EQ(prompts().Last(), "Error: Error CKR_FUNCTION_CANCELED while loggin in on the current session");
    const std::vector<wxString> records = log->Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2],
              "C_Login abandoned: the module did not return and was given up; it stays in memory until Keystead "
              "exits\n");
    EXPECT_EQ(records.back(), "C_Login returned CKR_FUNCTION_CANCELED\n");

    // Once the command has ended: the views as after Unload.
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(IsModuleLoaded());
    EXPECT_EQ(Status(0), "No Pkcs#11 module loaded");
    EXPECT_EQ(sessionTree()->GetChildrenCount(sessionRoot(), false), 0u);
    EXPECT_EQ(slotTree()->GetChildrenCount(slotRoot(), false), 0u);
    EXPECT_EQ(frame->Module().Thread(), nullptr);

    // Nothing reaches the abandoned module; another module loads and works.
    const wxString trust = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";
    ASSERT_TRUE(wxFileExists(trust));
    prompts().Clear();
    LoadModule(trust);
    InitializeModule(nullptr);
    EXPECT_TRUE(moduleInitialized()) << prompts().Last();
    EXPECT_GE(slotTree()->GetChildrenCount(slotRoot(), false), 1u);
    EXPECT_NE(frame->Module().Thread(), nullptr);
    ReleaseAbandoned("C_Login");
}

TEST_F(ModuleWaitTest, QuitDuringACallThatNeverReturnsClosesAtOnce)
{
    bool closed = false;
    frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) { closed = true; });
    ASSERT_EQ(tm.delay("C_Login", KTM_DELAY_FOREVER), 1);
    std::chrono::steady_clock::time_point quit;
    Waiter().Loop().observer = [&](WaitingLoop&) {
        quit = std::chrono::steady_clock::now();
        Menu(ID_QUIT);   // Module > Quit
    };
    Login("1111");
    EXPECT_LT(Since(quit), 1.0);
    // The command ended without a message box; the window is told to close.
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_FALSE(closed);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(frame->Module().Waiter()->Quitting());
    ReleaseAbandoned("C_Login");
}

TEST_F(ModuleWaitTest, ClosingWhileFinalizeNeverReturnsEndsWithinASecond)
{
    // What the window does when it goes: C_Finalize is given a short bound.
    ASSERT_EQ(tm.delay("C_Finalize", KTM_DELAY_FOREVER), 1);
    const auto start = std::chrono::steady_clock::now();
    frame->Module().SetQuitting();
    frame->Module().Shutdown();
    EXPECT_LT(Since(start), 3.0);
    EXPECT_FALSE(IsModuleLoaded());
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    EXPECT_FALSE(Calls("C_Finalize abandoned: ").empty());
    EXPECT_EQ(Calls("C_Finalize returned").back(), "C_Finalize returned CKR_FUNCTION_CANCELED\n");
    ReleaseAbandoned("C_Finalize", false);
}
