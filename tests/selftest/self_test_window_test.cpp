// Module > Self-Test... in the program: the login it asks for, the progress
// window's steps and Cancel, the report window's summary and text, and Save.
#include "../sessions/SessionFixture.h"
#include "core/LoadedModule.h"

#include "operations/SelfTestCommands.h"
#include "common/Ids.h"
#include "cryptoki/CryptokiObject.h"

#include <wx/button.h>
#include <wx/ffile.h>
#include <wx/filedlg.h>
#include <wx/stattext.h>
#include <wx/listctrl.h>

#include <regex>

namespace
{
// Reads in binary mode so the bytes can be compared exactly with the report's text. A file that
// can't be opened gives an empty string, which fails that comparison.
std::string ReadFile(const wxString& path)
{
    std::string bytes;
    wxFFile file(path, "rb");
    if (file.IsOpened())
    {
        bytes.resize(static_cast<size_t>(file.Length()));
        file.Read(bytes.data(), bytes.size());
    }
    return bytes;
}

class SelfTestWindowTest : public SessionTest
{
protected:
    // Leaves the session without a login, so a test can see the self-test being refused before it
    // calls LogIn.
    void OpenLoggedOut()
    {
        StartWith(SoftHsmEnv::ModulePath());
        session = OpenOn(slots[0], true);
    }
    void LogIn()
    {
        // A writable array of the type C_Login takes, so no cast is needed. The length of 4 leaves
        // out the terminating zero.
        CK_UTF8CHAR pin[] = "1111";
        ASSERT_EQ(Cryptoki().C_Login(session, CKU_USER, pin, 4), CKR_OK);
    }
    SelfTestCommands& Commands() { return frame->SelfTest(); }

    CK_SESSION_HANDLE session = 0;
};
} // namespace

TEST_F(SelfTestWindowTest, RunsWithProgressShowsTheReportAndSavesIt)
{
    OpenLoggedOut();
    // SoftHSM2's token needs a login for private keys.
    Menu(ID_SELF_TEST);
    EXPECT_EQ(prompts().Last(),
              "Warning: The token needs a login for the self-test: log in to the current session first");
    // No window means the refusal came before any run was started.
    EXPECT_EQ(Commands().ReportWindow(), nullptr);

    LogIn();
    // Removes the login warning, so the later check for no messages speaks of the second attempt
    // alone.
    prompts().Clear();
    std::vector<wxString> steps;
    Commands().progressObserver = [&](size_t, size_t, const wxString& message) {
        steps.push_back(message);
        return true;
    };
    log->Clear();
    Menu(ID_SELF_TEST);
    // The observer refers to the local vector, so it is taken off as soon as the run is over.
    Commands().progressObserver = nullptr;
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();

    SelfTestReportWindow* window = Commands().ReportWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsShown());
    const SelfTestReport& report = window->Report();
    ASSERT_GT(steps.size(), 50u);
    // One step is announced before each check and one more at the end: 60 checks would give 61
    // messages, the last of them "Done".
    EXPECT_EQ(steps.size(), report.checks.size() + 1);
    EXPECT_EQ(steps.front(), wxString::Format("Check 1 of %zu: generate 32 random bytes (length right, not all equal)",
                                              report.checks.size()));
    EXPECT_EQ(steps.back(), "Done");

    // What the user reads: the summary line and the report's text.
    const std::string summary = window->Summary()->GetLabel().utf8_string();
    // The failed and skipped counts are fixed at 0, while the others may be any number, as they
    // depend on what the module offers.
    EXPECT_TRUE(std::regex_match(summary, std::regex(R"(\d+ checks: \d+ passed, 0 failed, \d+ not supported, 0 skipped\.)")))
        << summary;
    EXPECT_EQ(window->Heading()->GetLabel(),
              wxString::FromUTF8("SoftHSM \u2014 Implementation of PKCS11 2.06, token \"Token1\" (slot ") +
                  wxString::Format("%lu)", slots[0]));
    wxListCtrl* table = window->Table();
    ASSERT_EQ(table->GetItemCount(), static_cast<int>(report.checks.size()));
    bool ecdsa = false;
    // The columns are result, mechanism, check and time, the time with three decimals.
    for (long r = 0; r < table->GetItemCount(); ++r)
        if (table->GetItemText(r, 1) == "CKM_ECDSA" && table->GetItemText(r, 2) == "verify a signature OpenSSL made")
        {
            ecdsa = true;
            EXPECT_EQ(table->GetItemText(r, 0), "passed");
            EXPECT_TRUE(std::regex_match(table->GetItemText(r, 3).utf8_string(), std::regex(R"(\d+\.\d{3})")));
        }
    // Without this the loop would pass even if the row it looks for were missing.
    EXPECT_TRUE(ecdsa);
    // A check that belongs to no mechanism, such as the random bytes, shows a dash in that column.
    EXPECT_EQ(table->GetItemText(0, 1), "-");
    EXPECT_EQ(table->GetItemText(0, 2), "generate 32 random bytes (length right, not all equal)");
    // The calls are in the log.
    EXPECT_FALSE(Calls("C_GenerateKeyPair(").empty());

    // Save: JSON or Markdown by the file's name.
    const wxString json = wxString(configDir) + "/report.json";
    const wxString md = wxString(configDir) + "/report.md";
    // The answers are used in order, one for each press of Save below: first the JSON name, then
    // the Markdown one.
    prompts().fileAnswers.push_back({true, json});
    prompts().fileAnswers.push_back({true, md});
    for (int i = 0; i < 2; ++i)
    {
        // Sends the button's own event straight to it, so no real mouse click is needed.
        wxCommandEvent press(wxEVT_BUTTON, window->SaveButton()->GetId());
        press.SetEventObject(window->SaveButton());
        window->SaveButton()->ProcessWindowEvent(press);
    }
    ASSERT_EQ(prompts().fileRequests.size(), 2u);
    // Markdown is the first filter in both dialogs, yet the first file has to come out as JSON:
    // the name's extension decides.
    EXPECT_EQ(prompts().fileRequests[0].wildcard, "Markdown files (*.md)|*.md|JSON files (*.json)|*.json");
    EXPECT_TRUE(prompts().fileRequests[0].style & wxFD_SAVE);
    EXPECT_EQ(ReadFile(json), report.Json());
    EXPECT_EQ(ReadFile(md), report.Markdown());
}

TEST_F(SelfTestWindowTest, CancelStopsTheRunAndLeavesNoObject)
{
    OpenLoggedOut();
    LogIn();
    // Cancel once the signature checks have their key pairs.
    Commands().progressObserver = [](size_t done, size_t, const wxString&) { return done < 40; };
    Menu(ID_SELF_TEST);
    // Taken off again so that no later run in this window is cut short.
    Commands().progressObserver = nullptr;
    SelfTestReportWindow* window = Commands().ReportWindow();
    ASSERT_NE(window, nullptr);
    const SelfTestReport& report = window->Report();
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(window->Summary()->GetLabel().EndsWith(" Cancelled before the end."));
    // This token starts without objects, so the key pairs made before the stop must all be gone
    // for the count to be 0 again.
    EXPECT_EQ(report.objectsBefore, 0);
    EXPECT_EQ(report.objectsAfter, 0);
    // The observer returns false once 40 checks are done, those with index 0 to 39, so index 40 is
    // the first one not made.
    EXPECT_EQ(report.checks[40].detail, "cancelled");
}

// A slow module call during the run (the module's waiting window comes and
// goes): the run goes on, and the check's time includes the wait.
TEST_F(SelfTestWindowTest, SlowCallIsWaitedForAndTimed)
{
    StartWith(KEYSTEAD_TEST_MODULE);
    session = OpenOn(slots[0], true);
    LogIn();
    TestModule control;
    // Slows C_GenerateRandom by 1.2 seconds; a result of 0 would mean the delay was not set, and
    // the test would then prove nothing.
    ASSERT_NE(control.delay("C_GenerateRandom", 1.2), 0);
    Menu(ID_SELF_TEST);
    control.reset();
    SelfTestReportWindow* window = Commands().ReportWindow();
    ASSERT_NE(window, nullptr);
    // The random bytes check is the first of the run and the one that meets the delayed call.
    const SelfTestCheck& random = window->Report().checks.front();
    EXPECT_EQ(random.name, "generate 32 random bytes (length right, not all equal)");
    EXPECT_EQ(random.result, CheckResult::Passed) << random.detail;
    // The 1.2 seconds of the delay in milliseconds, the unit the report uses.
    EXPECT_GE(random.milliseconds, 1200.0);
    // The table shows milliseconds too: a check that took 1204.317 begins with "12", whereas the
    // same time in seconds would begin with "1.2".
    EXPECT_TRUE(window->Table()->GetItemText(0, 3).StartsWith("12")) << window->Table()->GetItemText(0, 3);
    EXPECT_EQ(window->Report().Count(CheckResult::Failed), 0u);
}
