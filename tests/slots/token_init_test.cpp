// Token initialization from the "Tokens Management" page, against SoftHSM2.
#include "core/SoftHsmEnv.h"
#include "gui/FrameFixture.h"

#include "cryptoki/CryptokiObject.h"
#include "slots/TokensPage.h"
#include "common/Ids.h"

#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace {

// Drives the token initialization command through the GUI with a real SoftHSM2 module behind it.
// SetUp loads the module and picks an uninitialized slot; a test then fills the page and presses
// the button through Initialize, which hands back the message shown. What reached the module is
// read from the call log, and what the token became is read by calling Cryptoki directly. The log
// accumulates, so a test that counts calls after an earlier successful command must clear it
// first.
class TokenInitTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        Menu(ID_DISABLE_WAIT_THREAD);
        LoadAndInitialize(SoftHsmEnv::ModulePath());
        // Needs the module loaded, since it queries the slots through Cryptoki. The log is cleared
        // last so that records from loading don't mix with those of the test.
        freeSlot = FreeSlot();
        log->Clear();
    }

    // SoftHSM2 offers one slot whose token is not initialized yet.
    CK_SLOT_ID FreeSlot()
    {
        // The first call passes no buffer and only yields the count; the second fills the vector
        // sized from it.
        CK_ULONG count = 0;
        Cryptoki().C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> ids(count);
        Cryptoki().C_GetSlotList(CK_TRUE, ids.data(), &count);
        for (CK_SLOT_ID id : ids)
        {
            CK_TOKEN_INFO info;
            // The flags are read only after CKR_OK, because a failed call need not have filled the
            // struct.
            if (Cryptoki().C_GetTokenInfo(id, &info) == CKR_OK && !(info.flags & CKF_TOKEN_INITIALIZED))
                return id;
        }
        // ADD_FAILURE marks the test failed but doesn't stop it. The 0 returned is no marker for
        // "none": slot 0 is a valid ID, as SlotZeroIsAccepted shows.
        ADD_FAILURE() << "no free slot";
        return 0;
    }

    // Fills the page and presses "Initialize Token"; returns the message shown ("" for none).
    wxString Initialize(const wxString& slot, const wxString& soPin, const wxString& label, bool hex = false)
    {
        // Drops messages of earlier presses, so the count and the returned text belong to this
        // press alone.
        prompts().Clear();
        TokensPage* page = tokensPage();
        page->slotIdText->SetValue(slot);
        page->soPinText->SetValue(soPin);
        page->soPinIsHexCheck->SetValue(hex);
        page->tokenLabelText->SetValue(label);
        Click(ID_INITIALIZE_TOKEN);
        EXPECT_LE(prompts().messages.size(), 1u);
        return prompts().Last();
    }

    // The 32 label bytes the token reports.
    std::string TokenLabel(CK_SLOT_ID slot)
    {
        CK_TOKEN_INFO info;
        EXPECT_EQ(Cryptoki().C_GetTokenInfo(slot, &info), CKR_OK);
        // The label field has no terminating null, so the length is given explicitly; the padding
        // blanks stay in the result.
        return std::string(reinterpret_cast<const char*>(info.label), sizeof info.label);
    }

    // Logs the security officer in on a new session with the PIN bytes.
    CK_RV SoLogin(CK_SLOT_ID slot, const std::string& pin)
    {
        CK_SESSION_HANDLE session = 0;
        // PKCS#11 lets the security officer log in only on a read/write session, hence
        // CKF_RW_SESSION.
        CK_RV rv = Cryptoki().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                                   &session);
        if (rv != CKR_OK)
            return rv;
        rv = Cryptoki().C_Login(session, CKU_SO,
                                       reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                                       pin.size());
        // Closing also ends the login. An open session would make a later C_InitToken on this slot
        // fail with CKR_SESSION_EXISTS instead of the result a test expects. The login result in
        // rv is what the caller gets.
        Cryptoki().C_CloseSession(session);
        return rv;
    }

    // One call leaves two records, the call with its arguments and then its outcome. Size 2
    // therefore means the module was called once, and empty means the command stopped before it.
    std::vector<wxString> InitCalls() const
    {
        std::vector<wxString> calls;
        for (const wxString& record : log->Records())
            if (record.StartsWith("C_InitToken"))
                calls.push_back(record);
        return calls;
    }

    // As a member it is constructed before SetUp loads the module and destroyed after TearDown;
    // each test gets a new one.
    SoftHsmEnv env;
    CK_SLOT_ID freeSlot = 0;
};

} // namespace

TEST_F(TokenInitTest, LabelsAreThirtyTwoBlankPaddedBytes)
{
    struct Case
    {
        const char* what;
        wxString label;
        std::string bytes;
    };
    const std::string twoByte = "\xC3\xA9";   // é
    std::string elevenTwoByte;
    for (int i = 0; i < 11; ++i)
        elevenTwoByte += twoByte;
    // Each expected value is 32 bytes: 11 two-byte characters make 22 plus 10 blanks, "Keys" makes
    // 4 plus 28. "Keys" must stay last, because the check after the loop expects it in the label
    // field.
    const Case cases[] = {
        {"32 ASCII characters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        {"11 two-byte characters", wxString::FromUTF8(elevenTwoByte), elevenTwoByte + std::string(10, ' ')},
        {"empty", "", std::string(32, ' ')},
        {"short", "Keys", "Keys" + std::string(28, ' ')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        log->Clear();
        // Re-initializing keeps the slot; the SO PIN stays the same.
        EXPECT_EQ(Initialize(std::to_string(freeSlot), "12345678", c.label), "");
        // Fatal on purpose: the lines below index both records.
        ASSERT_EQ(InitCalls().size(), 2u);
        EXPECT_TRUE(InitCalls()[0].StartsWith("C_InitToken(" + DecText(freeSlot) + ", 0x"));
        // The logged PIN length, 8 for "12345678", followed by the label pointer.
        EXPECT_TRUE(InitCalls()[0].Contains(", 8, 0x"));
        EXPECT_EQ(InitCalls()[1], "C_InitToken succeded\n");
        EXPECT_EQ(TokenLabel(freeSlot), c.bytes);
    }
    // The label is left as typed, the used SO PIN emptied; the slot tree is not rebuilt.
    EXPECT_EQ(tokensPage()->tokenLabelText->GetValue(), "Keys");
    EXPECT_EQ(tokensPage()->soPinText->GetValue(), "");
    // The log was cleared at the start of each pass, so this covers the last case only.
    for (const wxString& record : log->Records())
        EXPECT_FALSE(record.StartsWith("C_GetSlotList")) << record;
}

TEST_F(TokenInitTest, LabelOverThirtyTwoBytesIsRefused)
{
    // 26 letters and 7 digits make 33 bytes, one over the limit.
    EXPECT_EQ(Initialize(std::to_string(freeSlot), "12345678", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"),
              "Error: Token label is too long (must not exceed 32 bytes in UTF8 encoding)");
    // 23 characters, 33 bytes: the limit counts bytes, not characters.
    wxString label = wxString::FromUTF8("\xE2\x82\xAC") + wxString('a', 14);
    // Bytes: 3 for the first character, 14 for the letters, 8 times 2 here, 33 in all. Characters:
    // 1 + 14 + 8 = 23.
    for (int i = 0; i < 8; ++i)
        label += wxString::FromUTF8("\xC3\xA9");
    ASSERT_EQ(label.length(), 23u);
    EXPECT_EQ(Initialize(std::to_string(freeSlot), "12345678", label),
              "Error: Token label is too long (must not exceed 32 bytes in UTF8 encoding)");
    EXPECT_TRUE(InitCalls().empty());
}

TEST_F(TokenInitTest, HexSoPin)
{
    // Digits in pairs separated by blanks, tabs and line breaks: the eight bytes "12345678".
    EXPECT_EQ(Initialize(std::to_string(freeSlot), "31 32 33 34\t35 36\r\n37 38", "Hex", true), "");
    ASSERT_EQ(InitCalls().size(), 2u);
    EXPECT_TRUE(InitCalls()[0].Contains(", 8, 0x"));
    EXPECT_EQ(SoLogin(freeSlot, "12345678"), CKR_OK);

    log->Clear();
    // Seven digits give the odd-count error; the next input has eight characters, so its G is what
    // gets reported.
    EXPECT_EQ(Initialize(std::to_string(freeSlot), "31 32 33 3", "Hex", true),
              "Error: Invalid hex value for SO PIN (odd number of characters found)");
    EXPECT_EQ(Initialize(std::to_string(freeSlot), "31 32 33 3G", "Hex", true),
              "Warning: Invalid hexadecimal characters in SO PIN value");
    // Blanks alone count as invalid hex, unlike a truly empty field, which goes to the module as a
    // null PIN.
    EXPECT_EQ(Initialize(std::to_string(freeSlot), " \t", "Hex", true),
              "Warning: Invalid hexadecimal characters in SO PIN value");
    EXPECT_TRUE(InitCalls().empty());

    // Four bytes that are not the token's SO PIN: the module's refusal is reported.
    EXPECT_EQ(Initialize(std::to_string(freeSlot), "3132 3334", "Hex", true),
              "Error: Error CKR_PIN_INCORRECT occured while initializing the token on slot " + DecText(freeSlot));
    // The field is emptied even when the module refuses the PIN.
    EXPECT_EQ(tokensPage()->soPinText->GetValue(), "");
    ASSERT_EQ(InitCalls().size(), 2u);
    EXPECT_TRUE(InitCalls()[0].Contains(", 4, 0x"));
}

TEST_F(TokenInitTest, EmptySoPinIsANullPointer)
{
    const wxString message = Initialize(std::to_string(freeSlot), "", "Null", true);
    ASSERT_EQ(InitCalls().size(), 2u);
    // BeforeLast cuts off the label pointer, whose value can't be predicted, leaving slot, null
    // PIN and length 0.
    EXPECT_EQ(InitCalls()[0].BeforeLast(','), "C_InitToken(" + DecText(freeSlot) + ", " + PointerText(nullptr) + ", 0");
    // SoftHSM2 has no PIN pad and refuses.
    EXPECT_TRUE(message.StartsWith("Error: Error CKR_")) << message;
    EXPECT_TRUE(message.EndsWith(" occured while initializing the token on slot " + DecText(freeSlot)));
}

TEST_F(TokenInitTest, WrongSoPinOnAnInitializedToken)
{
    ASSERT_EQ(Initialize(std::to_string(freeSlot), "12345678", "First"), "");
    EXPECT_EQ(Initialize(std::to_string(freeSlot), "87654321", "Second"),
              "Error: Error CKR_PIN_INCORRECT occured while initializing the token on slot " + DecText(freeSlot));
    // The blank after the five letters shows that the old label is intact, padding included.
    EXPECT_EQ(TokenLabel(freeSlot).substr(0, 6), "First ");
}

TEST_F(TokenInitTest, SlotIdMustBeDecimal)
{
    EXPECT_EQ(Initialize("", "12345678", "x"), "Warning: Empty Slot ID field");
    // The last entry is all digits but too large for 64 bits, so it is refused like the malformed
    // ones.
    for (const char* text : {"1a", "-1", " 1", "1 ", "0x1", "+1", "99999999999999999999999"})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Initialize(text, "12345678", "x"), "Error: Invalid Slot ID value");
        // The command stopped before it used the SO PIN: the field keeps it.
        EXPECT_EQ(tokensPage()->soPinText->GetValue(), "12345678");
    }
    EXPECT_TRUE(InitCalls().empty());

    // Any decimal number reaches the module, which judges it.
    const wxString message = Initialize("18446744073709551615", "12345678", "x");
    ASSERT_EQ(InitCalls().size(), 2u);
    // The number is 2^64 - 1, all bits set, which the log and the message print as signed -1.
    // Typing "-1" itself is refused above.
    EXPECT_TRUE(InitCalls()[0].StartsWith("C_InitToken(-1, ")) << InitCalls()[0];
    EXPECT_EQ(message, "Error: Error CKR_SLOT_ID_INVALID occured while initializing the token on slot -1");
}

TEST_F(TokenInitTest, SlotZeroIsAccepted)
{
    const wxString message = Initialize("0", "12345678", "Zero");
    ASSERT_EQ(InitCalls().size(), 2u);
    EXPECT_TRUE(InitCalls()[0].StartsWith("C_InitToken(0, ")) << InitCalls()[0];
    // The label and success checks below rely on slot 0 being the uninitialized one.
    EXPECT_EQ(freeSlot, 0u);
    EXPECT_EQ(message, "");
    EXPECT_EQ(TokenLabel(0).substr(0, 5), "Zero ");
}

using TokenInitNoModuleTest = FrameTest;

// Uses the plain FrameTest fixture, because TokenInitTest would load a module in SetUp.
TEST_F(TokenInitNoModuleTest, ModuleGuardComesFirst)
{
    // Even with an empty slot ID the module guard speaks first.
    Click(ID_INITIALIZE_TOKEN);
    EXPECT_EQ(prompts().Last(), "Warning: No pkcs#11 module loaded yet");
    // A single message shows that the command stopped at the guard and didn't go on to warn about
    // the empty slot ID.
    EXPECT_EQ(prompts().messages.size(), 1u);
}
