// Login, logout, change PIN and init PIN on the current session, against SoftHSM2.
#include "SessionFixture.h"

#include "sessions/SessionData.h"
#include "sessions/SessionsPage.h"
#include "common/Ids.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

namespace {

// SetUp leaves SoftHSM2 loaded with one token, so slots[0] is valid in each test, but no session
// is open yet: a test calls OpenOn before Login or State.
class LoginTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        StartWith(SoftHsmEnv::ModulePath());
    }

    SessionsPage* page() { return sessionsPage(); }

    // Login with the page's fields; returns the message shown ("" for none).
    wxString Login(const wxString& pin, int userType = 0, bool hex = false)
    {
        // Clearing first makes the returned message belong to this login alone, and lets callers
        // count messages per login.
        prompts().Clear();
        page()->pinText->SetValue(pin);
        page()->userTypeChoice->SetSelection(userType);
        page()->pinIsHexCheck->SetValue(hex);
        Click(ID_LOGIN);
        return prompts().Last();
    }

    // State line of the current session after a refresh.
    wxString State()
    {
        // The tree is refreshed before it is read, so the line shows the state after the last
        // command. Entry 0 supplies the handle, which is the current session as long as the test
        // has opened just one.
        Click(ID_REFRESH_SESSIONS);
        const wxTreeItemId node =
            FindChild(sessionTree(), sessionRoot(), "Session " + HexText(EntryData(0)->sessionHandle));
        return sessionTree()->GetItemText(FindChild(sessionTree(), node, "State = "));
    }
};

} // namespace

TEST_F(LoginTest, UserLoginWithTheRightAndAWrongPin)
{
    // A read-only session, hence the CKS_RO_ states expected below.
    const CK_SESSION_HANDLE session = OpenOn(slots[0], false);
    log->Clear();
    EXPECT_EQ(Login("0000"), "Error: Error CKR_PIN_INCORRECT while loggin in on the current session");
    // The PIN field is emptied once the PIN was used, whatever the outcome.
    EXPECT_EQ(page()->pinText->GetValue(), "");
    EXPECT_TRUE(Calls("C_Login(")[0].StartsWith("C_Login(" + HexText(session) + ", CK_USER, "));
    // The last argument is the PIN length: "0000" gives 4.
    EXPECT_TRUE(Calls("C_Login(")[0].EndsWith(", 4)"));
    // A PIN that was typed in must not be passed as a null pointer; EmptyPinIsANullPointer covers
    // the opposite case.
    EXPECT_FALSE(Calls("C_Login(")[0].Contains(PointerText(nullptr)));
    // The refused login leaves the session public.
    EXPECT_EQ(State(), "State = CKS_RO_PUBLIC_SESSION");

    log->Clear();
    EXPECT_EQ(Login("1111"), "");
    // The log was cleared after the failed attempt, so one result record means one call for this
    // login.
    EXPECT_EQ(Calls("C_Login returned ").size(), 1u);
    EXPECT_EQ(State(), "State = CKS_RO_USER_FUNCTIONS");
    EXPECT_EQ(page()->pinText->GetValue(), "");

    // A second login is the module's to refuse.
    EXPECT_EQ(Login("1111"), "Error: Error CKR_USER_ALREADY_LOGGED_IN while loggin in on the current session");
}

TEST_F(LoginTest, SecurityOfficerLoginFromTheMenu)
{
    // The session has to be read/write: PKCS#11 refuses a security officer login while a read-only
    // session is open on the token.
    OpenOn(slots[0], true);
    log->Clear();
    // The fields are filled by hand because Login() presses the page button, while this test goes
    // through the menu command.
    prompts().Clear();
    page()->pinText->SetValue("12345678");
    // Index 1 of the user type choice is the security officer; 0 is the normal user and 2 the
    // context-specific type.
    page()->userTypeChoice->SetSelection(1);
    Menu(ID_MENU_LOGIN);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    ASSERT_EQ(Calls("C_Login(").size(), 1u);
    EXPECT_TRUE(Calls("C_Login(")[0].Contains(", CK_SO, "));
    EXPECT_TRUE(Calls("C_Login(")[0].EndsWith(", 8)"));
    EXPECT_EQ(State(), "State = CKS_RW_SO_FUNCTIONS");
}

TEST_F(LoginTest, ContextSpecificUserType)
{
    OpenOn(slots[0], false);
    log->Clear();
    // Without an operation that asks for it the module refuses; the call still names the type.
    EXPECT_NE(Login("1111", 2), "");
    ASSERT_EQ(Calls("C_Login(").size(), 1u);
    EXPECT_TRUE(Calls("C_Login(")[0].Contains(", CKU_CONTEXT_SPECIFIC, "));
}

TEST_F(LoginTest, EmptyPinIsANullPointer)
{
    OpenOn(slots[0], false);
    // An empty field means a null PIN in both modes. In hex mode it must not raise the invalid
    // characters warning that a field of blanks gets in HexPin.
    for (bool hex : {false, true})
    {
        SCOPED_TRACE(hex);
        log->Clear();
        const wxString message = Login("", 0, hex);
        // The log is cleared in each round, so the count covers one login.
        ASSERT_EQ(Calls("C_Login(").size(), 1u);
        EXPECT_TRUE(Calls("C_Login(")[0].EndsWith(", " + PointerText(nullptr) + ", 0)")) << Calls("C_Login(")[0];
        // SoftHSM2 has no PIN pad: it refuses the null PIN.
        EXPECT_TRUE(message.StartsWith("Error: Error CKR_")) << message;
    }
}

TEST_F(LoginTest, HexPin)
{
    OpenOn(slots[0], false);
    // "31 31 31 31" spells "1111"; blanks, tabs and line breaks anywhere.
    log->Clear();
    // The text has 8 digits and 4 separators. The digits pair up into 4 bytes, so the length
    // passed to the module is 4, not the 12 characters typed.
    EXPECT_EQ(Login("31 31\t31\r\n31", 0, true), "");
    EXPECT_TRUE(Calls("C_Login(")[0].EndsWith(", 4)"));
    EXPECT_EQ(State(), "State = CKS_RO_USER_FUNCTIONS");
    Click(ID_LOGOUT);

    // Texts that are not hexadecimal: a warning and no call.
    const std::pair<const char*, const char*> bad[] = {
        {"31 3G 31 31", "Warning: Invalid hexadecimal characters in PIN value"},
        {"1111xx", "Warning: Invalid hexadecimal characters in PIN value"},
        {"  \t", "Warning: Invalid hexadecimal characters in PIN value"},
        {"31 31 31 3", "Warning: Invalid hex value for PIN (odd number of characters found)"},
    };
    // Cleared once, before the loop, so that the check after it covers all four texts.
    log->Clear();
    // The rows differ in what is wrong: a stray letter among digits, an even count with bad
    // characters, blanks without a digit, and 7 digits that cannot pair up.
    for (const auto& [text, message] : bad)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Login(text, 0, true), message);
        EXPECT_EQ(prompts().messages.size(), 1u);
    }
    EXPECT_TRUE(Calls("C_Login(").empty());
}

TEST_F(LoginTest, NonAsciiPinIsSentAsUtf8)
{
    // A token whose user PIN is "pässwörd": 8 characters, 10 bytes in UTF-8.
    CK_SLOT_ID slot = 0;
    // The escapes end where they should because the letters after them, s and r, are not
    // hexadecimal digits.
    ASSERT_TRUE(env.InitToken("Umlaut", "12345678", "p\xC3\xA4ssw\xC3\xB6rd", &slot));
    // SetUp has already loaded the module, before this token existed. A new frame repeats the
    // steps of StartWith, without its token creation, so that the module starts with the token in
    // place.
    DestroyFrame();
    CreateFrame();
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(SoftHsmEnv::ModulePath());
    OpenOn(slot, false);
    log->Clear();
    const wxString pin = wxString::FromUTF8("p\xC3\xA4ssw\xC3\xB6rd");
    // Six ASCII letters and two umlauts make 8 characters; at two bytes for each umlaut, UTF-8
    // needs 6 + 4 = 10, the length expected in the call.
    ASSERT_EQ(pin.length(), 8u);
    EXPECT_EQ(Login(pin), "");
    EXPECT_TRUE(Calls("C_Login(")[0].EndsWith(", 10)")) << Calls("C_Login(")[0];
    EXPECT_EQ(State(), "State = CKS_RO_USER_FUNCTIONS");
}

TEST_F(LoginTest, Logout)
{
    const CK_SESSION_HANDLE session = OpenOn(slots[0], false);
    ASSERT_EQ(Login("1111"), "");
    log->Clear();
    prompts().Clear();
    Click(ID_LOGOUT);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    // Comparing the whole list checks the handle and also that there was exactly one call.
    EXPECT_EQ(Calls("C_Logout("), std::vector<wxString>{"C_Logout(" + HexText(session) + ")"});
    EXPECT_EQ(State(), "State = CKS_RO_PUBLIC_SESSION");
}

// Each command's failure names the module's code in its own words.
TEST_F(SessionTest, PinCommandFailuresNameTheCode)
{
    // The test uses SessionTest directly because LoginTest's SetUp would load SoftHSM2 without the
    // test module in front, and then there would be no control functions to look up.
    StartWith(KEYSTEAD_TEST_MODULE);
    TestModuleControl control;
    // Nobody logs in: the injected error is expected even from commands that would otherwise need
    // a login.
    OpenOn(slots[0], true);
    struct Row
    {
        const char* function;
        int button;
        int menu;
        const char* message;
    };
    const Row rows[] = {
        {"C_Login", ID_LOGIN, ID_MENU_LOGIN, "Error: Error CKR_DEVICE_ERROR while loggin in on the current session"},
        {"C_Logout", ID_LOGOUT, ID_MENU_LOGOUT,
         "Error: Error CKR_DEVICE_ERROR while loggin out from the current session"},
        {"C_SetPIN", ID_CHANGE_PIN, ID_MENU_CHANGE_PIN, "Error: Error CKR_DEVICE_ERROR while changing PIN"},
        {"C_InitPIN", ID_INIT_PIN, ID_MENU_INIT_PIN, "Error: Error CKR_DEVICE_ERROR while initializing user PIN"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.function);
        // The failure stays set for both the button and the menu command, and is taken back at the
        // end of the row so that it cannot reach the next one.
        control.fail(row.function, CKR_DEVICE_ERROR);
        prompts().Clear();
        Click(row.button);
        Menu(row.menu);
        ASSERT_EQ(prompts().messages.size(), 2u);
        EXPECT_EQ(prompts().messages[0].caption + ": " + prompts().messages[0].text, row.message);
        EXPECT_EQ(prompts().Last(), row.message);
        // One call from the button and one from the menu item. The count is not reset between
        // rows, so a row whose function had also been called earlier would show more than 2.
        EXPECT_EQ(control.callCount(row.function), 2);
        control.fail(row.function, CKR_OK);
    }
}

TEST_F(LoginTest, ChangePin)
{
    // PKCS#11 changes a PIN only in a read/write session.
    OpenOn(slots[0], true);
    ASSERT_EQ(Login("1111"), "");

    page()->oldPinText->SetValue("1111");
    page()->newPinText->SetValue("2222");
    log->Clear();
    prompts().Clear();
    Click(ID_CHANGE_PIN);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    ASSERT_EQ(Calls("C_SetPIN(").size(), 1u);
    EXPECT_TRUE(Calls("C_SetPIN(")[0].Contains(", ulOldPin = 4, pNewPin = "));
    EXPECT_TRUE(Calls("C_SetPIN(")[0].EndsWith(", ulNewLen = 4)"));
    EXPECT_EQ(page()->oldPinText->GetValue(), "");
    EXPECT_EQ(page()->newPinText->GetValue(), "");

    // Without the logout the next login would fail with CKR_USER_ALREADY_LOGGED_IN, whatever its
    // PIN, and would say nothing about the change.
    Click(ID_LOGOUT);
    EXPECT_EQ(Login("1111"), "Error: Error CKR_PIN_INCORRECT while loggin in on the current session");
    EXPECT_EQ(Login("2222"), "");

    // Both fields empty: two null PINs; the module refuses.
    page()->oldPinText->Clear();
    page()->newPinText->Clear();
    log->Clear();
    prompts().Clear();
    Menu(ID_MENU_CHANGE_PIN);
    ASSERT_EQ(Calls("C_SetPIN(").size(), 1u);
    EXPECT_TRUE(Calls("C_SetPIN(")[0].EndsWith(", pOldPin = " + PointerText(nullptr) + ", ulOldPin = 0, pNewPin = " +
                                               PointerText(nullptr) + ", ulNewLen = 0)"))
        << Calls("C_SetPIN(")[0];
    EXPECT_TRUE(prompts().Last().StartsWith("Error: Error CKR_")) << prompts().Last();
    EXPECT_TRUE(prompts().Last().EndsWith(" while changing PIN"));
}

TEST_F(LoginTest, InitPinNeedsTheSecurityOfficer)
{
    // C_InitPIN sets the normal user's PIN and needs a read/write session with the security
    // officer logged in. The first attempt below is made before that login.
    OpenOn(slots[0], true);
    page()->initPinText->SetValue("5555");
    prompts().Clear();
    Click(ID_INIT_PIN);
    EXPECT_EQ(prompts().Last(), "Error: Error CKR_USER_NOT_LOGGED_IN while initializing user PIN");
    EXPECT_EQ(page()->initPinText->GetValue(), "");
    // The failed attempt emptied the field, so the PIN is entered again for the second one.
    page()->initPinText->SetValue("5555");

    ASSERT_EQ(Login("12345678", 1), "");
    log->Clear();
    prompts().Clear();
    Menu(ID_MENU_INIT_PIN);
    EXPECT_TRUE(prompts().messages.empty()) << prompts().Last();
    ASSERT_EQ(Calls("C_InitPIN(").size(), 1u);
    EXPECT_TRUE(Calls("C_InitPIN(")[0].EndsWith(", ulPinLen = 4)"));

    // The security officer has to leave before the normal user can log in. The two logins then
    // show that "5555" has replaced the "1111" set when the token was created.
    Click(ID_LOGOUT);
    EXPECT_EQ(Login("1111"), "Error: Error CKR_PIN_INCORRECT while loggin in on the current session");
    EXPECT_EQ(Login("5555"), "");
}
