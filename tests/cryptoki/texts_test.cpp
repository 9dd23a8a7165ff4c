// Flag, state and user-type texts of the call records, and the 64-bit number
// formats, checked through a function list whose entries are local stubs.
#include "core/LogCapture.h"
#include "cryptoki/CryptokiObject.h"
#include "vocab/Names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Known session flags come out as names, each followed by a blank, and bits without a name are
// gathered into one Unknown entry at the end, which has no trailing blank. No flags at all gives
// an empty text, so the blanks in these strings are significant.
TEST(RecordTexts, SessionFlagsAndState)
{
    // 0xE is 0x4, 0x2 and 0x8 together: the serial name comes first although 0x2 is the lower bit,
    // then the unnamed 0x8 is shown in hex. The order is fixed by the text function, not by bit
    // value.
    const struct
    {
        CK_FLAGS flags;
        const char* text;
    } flags[] = {{0x0, ""},
                 {0x4, "CKF_SERIAL_SESSION "},
                 {0x6, "CKF_SERIAL_SESSION CKF_RW_SESSION "},
                 {0xE, "CKF_SERIAL_SESSION CKF_RW_SESSION Unknown (0x00000008)"},
                 {0x1, "Unknown (0x00000001)"}};
    for (const auto& c : flags)
        EXPECT_EQ(SessionFlagsText(c.flags), c.text) << c.flags;

    // The named states run from 0 to 4 without a gap, so 5 is the first value that has to fall
    // through to the hex form.
    const struct
    {
        CK_STATE state;
        const char* text;
    } states[] = {{0, "CKS_RO_PUBLIC_SESSION"}, {1, "CKS_RO_USER_FUNCTIONS"},
                  {2, "CKS_RW_PUBLIC_SESSION"}, {3, "CKS_RW_USER_FUNCTIONS"},
                  {4, "CKS_RW_SO_FUNCTIONS"},   {5, "Unknown (0x00000005)"}};
    for (const auto& c : states)
        EXPECT_EQ(SessionStateText(c.state), c.text) << c.state;
}

TEST(RecordTexts, MechanismFlags)
{
    // Here the blank stands before each name. Zero has its own text " 0", while a value holding
    // only unnamed bits, such as 0x2, gives an empty text: unnamed bits are dropped, not reported
    // as they are for sessions. The last case sets bit 32 as well, which needs a 64-bit CK_FLAGS.
    const struct
    {
        CK_FLAGS flags;
        const char* text;
    } cases[] = {
        {0x0, " 0"},
        {0x80000001, " CKF_HW CKF_EXTENSION"},
        {0x2, ""},
        {0x1 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 |
             0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000 | 0x400000 | 0x800000 | 0x1000000 |
             0x2000000 | 0x80000000,
         " CKF_HW CKF_ENCRYPT CKF_DECRYPT CKF_DIGEST CKF_SIGN CKF_SIGN_RECOVER CKF_VERIFY "
         "CKF_VERIFY_RECOVER CKF_GENERATE CKF_GENERATE_KEY_PAIR CKF_WRAP CKF_UNWRAP CKF_DERIVE "
         "CKF_EC_F_P CKF_EC_F_2M CKF_EC_ECPARAMETERS CKF_EC_NAMEDCURVE CKF_EC_UNCOMPRESS "
         "CKF_EC_COMPRESS CKF_EXTENSION"},
        {0x800 | 0x2000 | 0x100000000UL, " CKF_SIGN CKF_VERIFY"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MechanismFlagsText(c.flags), c.text) << c.flags;
}

TEST(RecordTexts, SlotFlagsAndUserTypes)
{
    // Names run from the highest bit (0x4) down to the lowest (0x1).
    EXPECT_EQ(SlotFlagsText(0x7), "CKF_HW_SLOT CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT ");
    // Leftover bits follow as a bare hex number without the word Unknown.
    EXPECT_EQ(SlotFlagsText(0x1 | 0x10), "CKF_TOKEN_PRESENT 0x00000010");
    // Eight hex digits are a minimum, so bit 32 widens the number to nine digits instead of being
    // cut off.
    EXPECT_EQ(SlotFlagsText(0x100000000UL), "0x100000000");
    EXPECT_EQ(SlotFlagsText(0), "");
    EXPECT_EQ(UserTypeText(CKU_USER), "CK_USER");
    EXPECT_EQ(UserTypeText(CKU_SO), "CK_SO");
    EXPECT_EQ(UserTypeText(CKU_CONTEXT_SPECIFIC), "CKU_CONTEXT_SPECIFIC");
    // The three user types are 0 to 2, so 3 is the first value without a name.
    EXPECT_EQ(UserTypeText(3), "unknown user(0x00000003)");
}

// Stub module functions answering fixed data.
CK_SESSION_INFO gSessionInfo;
// Copies the shared gSessionInfo, so a test must fill that before it makes the call.
CK_RV StubGetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR pInfo)
{
    *pInfo = gSessionInfo;
    return CKR_OK;
}
CK_RV StubCloseSession(CK_SESSION_HANDLE) { return CKR_OK; }
// Fails with a code in the vendor-defined range, so the closing record has to show a return code
// rather than a success.
CK_RV StubCloseAllSessions(CK_SLOT_ID) { return 0x80000123UL; }
CK_RV StubGetMechanismInfo(CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR pInfo)
{
    pInfo->ulMinKeySize = 512;
    // This constant has every bit set, which a signed 64-bit format prints as -1.
    pInfo->ulMaxKeySize = CK_UNAVAILABLE_INFORMATION;
    pInfo->flags = 0x80000001;
    return CKR_OK;
}
// Succeeds without touching its pointers, which lets a test pass a null count and still get
// CKR_OK.
CK_RV StubGetSlotList(CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR) { return CKR_OK; }

class StubModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing first leaves every entry that gets no stub as a null pointer instead of an
        // indeterminate address.
        std::memset(&list, 0, sizeof list);
        list.C_GetSessionInfo = StubGetSessionInfo;
        list.C_CloseSession = StubCloseSession;
        list.C_CloseAllSessions = StubCloseAllSessions;
        list.C_GetMechanismInfo = StubGetMechanismInfo;
        list.C_GetSlotList = StubGetSlotList;
        ck.SetFunctionList(&list);
    }
    CK_FUNCTION_LIST list;
    CCryptoki ck;
};

TEST_F(StubModule, SessionInformationRecord)
{
    // The fields are slot, state, flags and device error in that order; the record prints the
    // device error before the state.
    gSessionInfo = {7, CKS_RW_USER_FUNCTIONS, 0xE, 0x1234};
    LogCapture log;
    CK_SESSION_INFO info;
    ASSERT_EQ(ck.C_GetSessionInfo(0x42, &info), CKR_OK);
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], "C_GetSessionInfo(0x00000042, " + PointerText(&info) + ")");
    EXPECT_EQ(records[1],
              "Session Information :\n\tID = 7\n\tDevice Error = 0x00001234\n\tState = "
              "CKS_RW_USER_FUNCTIONS\n\tFlags = CKF_SERIAL_SESSION CKF_RW_SESSION Unknown "
              "(0x00000008)");
    EXPECT_EQ(records[2], "C_GetSessionInfo succeded\n");
}

// 64-bit values: "0x%.8X" shows every digit of a wide value, "%d" the signed
// full-width number; both agree with the vocabulary's Hex8 and SignedDec.
TEST_F(StubModule, WideValues)
{
    LogCapture log;
    // 0xFFFFFFFF must print as 4294967295, which shows that the decimal form is not cut to 32
    // bits; only the value with all 64 bits set becomes -1.
    const CK_ULONG values[] = {0x1A, 0xFFFFFFFFUL, 0x123456789UL, ~0UL};
    for (CK_ULONG v : values)
    {
        ck.C_CloseSession(v);
        ck.C_CloseAllSessions(v);
    }
    const auto records = log.Records();
    // Four values, two calls each, two records per call: 16.
    ASSERT_EQ(records.size(), 16u);
    const char* expected[][2] = {
        {"C_CloseSession(0x0000001A)", "C_CloseAllSessions(26)"},
        {"C_CloseSession(0xFFFFFFFF)", "C_CloseAllSessions(4294967295)"},
        {"C_CloseSession(0x123456789)", "C_CloseAllSessions(4886718345)"},
        {"C_CloseSession(0xFFFFFFFFFFFFFFFF)", "C_CloseAllSessions(-1)"},
    };
    // Each value owns four records: call and end of C_CloseSession at 4i and 4i+1, then the same
    // pair for C_CloseAllSessions at 4i+2 and 4i+3.
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(records[4 * i], expected[i][0]);
        EXPECT_EQ(records[4 * i], "C_CloseSession(" + Hex8(values[i]) + ")");
        EXPECT_EQ(records[4 * i + 2], expected[i][1]);
        EXPECT_EQ(records[4 * i + 2], "C_CloseAllSessions(" + SignedDec(values[i]) + ")");
        EXPECT_EQ(records[4 * i + 3], "C_CloseAllSessions returned " + ReturnCodeText(0x80000123UL) + "\n");
    }

    // Emptying the log makes the indices below start from 0 again.
    log.Clear();
    CK_MECHANISM_INFO info;
    ASSERT_EQ(ck.C_GetMechanismInfo(1, CKM_RSA_PKCS, &info), CKR_OK);
    ASSERT_EQ(log.Records().size(), 3u);
    EXPECT_EQ(log.Records()[0], "C_GetMechanismInfo(slot = 1, CKM_RSA_PKCS, pInfo = " +
                                    PointerText(&info) + ")");
    EXPECT_EQ(log.Records()[1], "Mechanism Information : \n\tMin Key Size = 512\n\tMax Key Size = "
                                "-1\n\tFlags = CKF_HW CKF_EXTENSION");
}

// A null count pointer with a successful call still ends with "returned".
TEST_F(StubModule, SlotListSuccessWithoutCount)
{
    LogCapture log;
    ASSERT_EQ(ck.C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_OK);
    const auto records = log.Records();
    // The call succeeded, so it is the missing count pointer that selects the "returned" wording
    // here.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], "C_GetSlotList returned No error\n");
}
} // namespace
