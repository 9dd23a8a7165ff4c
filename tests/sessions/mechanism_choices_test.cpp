// The mechanism choices that follow the current session, the Key Operation
// page's operation choice and the Secret Key Generation page's mechanism choice.
#include "SessionFixture.h"

#include "creation/SecretKeyPage.h"
#include "creation/SecretKeyRules.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationFamily.h"
#include "operations/KeyOperationPage.h"
#include "sessions/SessionData.h"
#include "common/Ids.h"
#include "common/PageLayout.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

namespace {

// Mechanism types carried by a choice's entries, in order.
std::vector<CK_ULONG> Types(const wxComboBox* choice)
{
    std::vector<CK_ULONG> types;
    for (unsigned int i = 0; i < choice->GetCount(); ++i)
    {
        // An entry without a mechanism value becomes ~0UL instead of being skipped, so positions
        // still match the list and a comparison with Expected fails visibly.
        auto* data = dynamic_cast<CUlongClientData*>(choice->GetClientObject(i));
        types.push_back(data ? data->value : ~0UL);
    }
    return types;
}

// Types of the table whose flags share a bit with `flags`, in ascending order.
std::vector<CK_ULONG> Expected(const CMechanismTable& table, CK_FLAGS flags)
{
    // One shared bit is enough: with CKF_SIGN | CKF_SIGN_RECOVER, a mechanism that has just one of
    // the two flags is included. The order is that in which the table is iterated.
    std::vector<CK_ULONG> types;
    for (const auto& [type, info] : table)
        if (info.flags & flags)
            types.push_back(type);
    return types;
}

// Types and texts are read from the same positions, so this catches an entry whose text and client
// data belong to different mechanisms.
void ExpectNamedByType(const wxComboBox* choice)
{
    const std::vector<CK_ULONG> types = Types(choice);
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(choice->GetString(static_cast<unsigned int>(i)), MechanismName(types[i]));
}

// Unlike LoginTest, this class loads no module in SetUp. Tests that need one call StartWith
// themselves; the others run on a frame without a session.
class MechanismChoicesTest : public SessionTest
{
protected:
    KeyOperationPage* keyPage() { return keyOperationPage(); }
    SecretKeyPage* secretPage() { return secretKeyPage(); }
    wxString OutputLabel() { return keyPage()->outputBox->GetStaticBox()->GetLabel(); }
};

} // namespace

TEST_F(MechanismChoicesTest, OpeningASessionFillsTheThreeChoices)
{
    StartWith(SoftHsmEnv::ModulePath());
    OpenOn(slots[0], true);
    // The table stored with the session entry is what the choices are filled from, so the expected
    // lists are computed from it and not from a fixed list of mechanisms.
    const CMechanismTable& table = EntryData(0)->mechanisms;

    const wxComboBox* secret = secretPage()->mechanismChoice;
    const wxComboBox* digest = digestPage()->mechanismChoice;
    const wxComboBox* key = keyPage()->mechanismChoice;
    EXPECT_EQ(Types(secret), Expected(table, CKF_GENERATE));
    EXPECT_EQ(Types(digest), Expected(table, CKF_DIGEST));
    // No operation has been chosen yet, so the key page is still on signature.
    EXPECT_EQ(Types(key), Expected(table, CKF_SIGN | CKF_SIGN_RECOVER));
    for (const wxComboBox* choice : {secret, digest, key})
    {
        ASSERT_FALSE(choice->IsListEmpty());
        EXPECT_EQ(choice->GetSelection(), 0);
        ExpectNamedByType(choice);
    }
    // SoftHSM2's first digest mechanism by type is MD5; its generation list holds AES.
    EXPECT_EQ(digest->GetString(0), "CKM_MD5");
    EXPECT_NE(secret->FindString("CKM_AES_KEY_GEN"), wxNOT_FOUND);
    // MD5 is in the digest list, so finding it here would mean that the flags had not been
    // applied.
    EXPECT_EQ(key->FindString("CKM_MD5"), wxNOT_FOUND);
    EXPECT_EQ(OutputLabel(), "Signature Data");

    // The secret key page ran its mechanism handler for the first entry.
    CK_ULONG first = 0;
    // Which mechanism comes first depends on the table. The rows are therefore compared with the
    // rule functions' answers for that type; the rules themselves are tested in
    // LengthAndTypeNeeds.
    ASSERT_TRUE(GetSelectedValue(secret, first));
    EXPECT_EQ(secretPage()->rows.IsShown("Key Byte Length :"), MechanismNeedsKeyLength(first));
    EXPECT_EQ(secretPage()->rows.IsShown("Key Type :"), MechanismNeedsKeyType(first));
}

TEST_F(MechanismChoicesTest, ChoosingAnotherSessionRefillsFromItsTable)
{
    StartWith(SoftHsmEnv::ModulePath());
    // Two sessions on one slot have equal lists at first, but each entry keeps its own table, so
    // changing that of entry 0 leaves entry 1 as it was.
    OpenOn(slots[0], false);
    OpenOn(slots[0], false);
    const size_t keyCount = keyPage()->mechanismChoice->GetCount();
    ASSERT_GT(keyCount, 0u);

    // The first session's token offers only one signing mechanism and nothing
    // to digest or generate with.
    CMechanismTable& table = EntryData(0)->mechanisms;
    // Zeroed first, so that CKF_SIGN is the only flag and the mechanism can match no list but the
    // signing one.
    CK_MECHANISM_INFO sign = {};
    sign.flags = CKF_SIGN;
    // The table is a reference into the entry's data, so this edits what the next selection reads.
    // The choices themselves do not change until Select runs the handler.
    table.clear();
    table[CKM_SHA256_RSA_PKCS] = sign;

    Select(ID_CURRENT_SESSION, 0);
    EXPECT_TRUE(secretPage()->mechanismChoice->IsListEmpty());
    EXPECT_TRUE(digestPage()->mechanismChoice->IsListEmpty());
    EXPECT_EQ(Types(keyPage()->mechanismChoice), std::vector<CK_ULONG>{CKM_SHA256_RSA_PKCS});
    EXPECT_EQ(keyPage()->mechanismChoice->GetSelection(), 0);

    Select(ID_CURRENT_SESSION, 1);
    // Getting the full count back shows that the refill used the second session's table and left
    // nothing of the short list.
    EXPECT_EQ(keyPage()->mechanismChoice->GetCount(), keyCount);
    EXPECT_FALSE(secretPage()->mechanismChoice->IsListEmpty());
    EXPECT_FALSE(digestPage()->mechanismChoice->IsListEmpty());

    // No current session: the three lists are emptied.
    currentSessionChoice()->SetSelection(wxNOT_FOUND);
    // SetSelection sends no event in wxWidgets, so the refill has to be called directly.
    RefillMechanismChoices();
    EXPECT_TRUE(secretPage()->mechanismChoice->IsListEmpty());
    EXPECT_TRUE(digestPage()->mechanismChoice->IsListEmpty());
    EXPECT_TRUE(keyPage()->mechanismChoice->IsListEmpty());
}

TEST_F(MechanismChoicesTest, OperationFamiliesKeepOrRebuildTheList)
{
    StartWith(SoftHsmEnv::ModulePath());
    OpenOn(slots[0], false);
    const CMechanismTable& table = EntryData(0)->mechanisms;
    wxComboBox* list = keyPage()->mechanismChoice;
    wxTextCtrl* output = keyPage()->outputText;
    wxCheckBox* multiPart = keyPage()->multiPartCheck;

    // A marker entry shows whether the list was rebuilt.
    list->Append("marker", new CUlongClientData(CKM_VENDOR_DEFINED));
    // The check box and the output text are given values that a reset would change, so the checks
    // after each switch can tell whether it happened.
    multiPart->SetValue(true);
    output->SetValue("AB");
    // Signature and verification share one mechanism list, so the marker survives. The output
    // field now takes the signature to verify, which is why it becomes editable and keeps its
    // text.
    Select(ID_KEY_OPERATION, KEY_OP_VERIFICATION);
    EXPECT_NE(list->FindString("marker"), wxNOT_FOUND);
    EXPECT_EQ(OutputLabel(), "Signature Data");
    EXPECT_TRUE(output->IsEditable());
    EXPECT_EQ(output->GetValue(), "AB");
    EXPECT_TRUE(multiPart->IsEnabled());
    EXPECT_TRUE(multiPart->GetValue());

    Select(ID_KEY_OPERATION, KEY_OP_ENCRYPTION);
    // The marker's type is not in the table, so equality also proves that the list was rebuilt.
    // Leaving the signature family clears the output and both unchecks and disables the multi-part
    // box.
    EXPECT_EQ(Types(list), Expected(table, CKF_ENCRYPT));
    EXPECT_EQ(list->GetSelection(), 0);
    EXPECT_EQ(OutputLabel(), "Encryption Output");
    EXPECT_FALSE(output->IsEditable());
    EXPECT_EQ(output->GetValue(), "");
    EXPECT_FALSE(multiPart->IsEnabled());
    EXPECT_FALSE(multiPart->GetValue());

    // The rebuild removed the first marker, so a second one is needed to test the encryption
    // family. The list owns the client data and deletes it with the entry.
    list->Append("marker", new CUlongClientData(CKM_VENDOR_DEFINED));
    Select(ID_KEY_OPERATION, KEY_OP_DECRYPTION);
    EXPECT_NE(list->FindString("marker"), wxNOT_FOUND);
    EXPECT_EQ(OutputLabel(), "Decryption Output");

    Select(ID_KEY_OPERATION, KEY_OP_SIGNATURE);
    EXPECT_EQ(Types(list), Expected(table, CKF_SIGN | CKF_SIGN_RECOVER));
    EXPECT_EQ(OutputLabel(), "Signature Data");
    EXPECT_TRUE(multiPart->IsEnabled());
    // Signing writes this field itself, so it is read-only again after verification had made it
    // editable.
    EXPECT_FALSE(output->IsEditable());

    // An empty list is rebuilt even within the family.
    list->Clear();
    // This switch would normally keep the list, as the first one above did; only its being empty
    // causes the rebuild.
    Select(ID_KEY_OPERATION, KEY_OP_VERIFICATION);
    EXPECT_EQ(Types(list), Expected(table, CKF_SIGN | CKF_SIGN_RECOVER));
}

TEST_F(MechanismChoicesTest, OperationChoiceWithoutSessionLeavesTheListEmpty)
{
    // No module is loaded here. The label and the multi-part box still follow the operation, and
    // the missing session must not raise a message.
    Select(ID_KEY_OPERATION, KEY_OP_DECRYPTION);
    EXPECT_TRUE(keyPage()->mechanismChoice->IsListEmpty());
    EXPECT_EQ(OutputLabel(), "Decryption Output");
    EXPECT_FALSE(keyPage()->multiPartCheck->IsEnabled());
    Select(ID_KEY_OPERATION, KEY_OP_SIGNATURE);
    EXPECT_EQ(OutputLabel(), "Signature Data");
    EXPECT_TRUE(prompts().messages.empty());
}

TEST_F(MechanismChoicesTest, SecretKeyMechanismShowsTheRowsItNeeds)
{
    wxComboBox* choice = secretPage()->mechanismChoice;
    // Any value with the vendor bit set will do, as it is not among the mechanisms the rules know.
    const CK_MECHANISM_TYPE vendor = CKM_VENDOR_DEFINED | 0x17;
    // The choice is filled by hand, so no token is needed and the positions are fixed: 0 is DES3,
    // 1 is AES and 2 is the vendor's mechanism. The selections below rely on this order.
    for (CK_MECHANISM_TYPE type : {CKM_DES3_KEY_GEN, CKM_AES_KEY_GEN, vendor})
        choice->Append(MechanismName(type), new CUlongClientData(type));
    const PageRows& rows = secretPage()->rows;
    wxComboBox* keyType = secretPage()->keyTypeChoice;

    // Fixed length, implied type: both rows hidden and the type selection cleared.
    keyType->SetSelection(3);
    // The key type was set to entry 3 beforehand, so that its change to wxNOT_FOUND is visible.
    Select(ID_SECRET_KEY_MECHANISM, 0);
    EXPECT_TRUE(rows.IsHidden("Key Byte Length :"));
    EXPECT_TRUE(rows.IsHidden("CKA_VALUE_LEN :"));
    EXPECT_TRUE(rows.IsHidden("Key Type :"));
    EXPECT_EQ(keyType->GetSelection(), wxNOT_FOUND);

    // A length, an implied type.
    Select(ID_SECRET_KEY_MECHANISM, 1);
    EXPECT_TRUE(rows.IsShown("Key Byte Length :"));
    EXPECT_TRUE(rows.IsShown("CKA_VALUE_LEN :"));
    EXPECT_TRUE(rows.IsHidden("Key Type :"));

    // A vendor's mechanism asks for both; the first key type is preselected.
    secretPage()->keyLengthText->SetValue("24");
    secretPage()->valueLenResult->SetValue("24");
    // AES and the vendor's mechanism both need a length, so the "24" entered under AES must
    // survive the switch.
    Select(ID_SECRET_KEY_MECHANISM, 2);
    EXPECT_TRUE(rows.IsShown("Key Byte Length :"));
    EXPECT_TRUE(rows.IsShown("Key Type :"));
    EXPECT_EQ(keyType->GetStringSelection(), "CKK_GENERIC_SECRET");
    EXPECT_EQ(secretPage()->keyLengthText->GetValue(), "24");

    // Back to a fixed-length mechanism: the length fields are emptied and hidden.
    Select(ID_SECRET_KEY_MECHANISM, 0);
    EXPECT_TRUE(rows.IsHidden("Key Byte Length :"));
    EXPECT_TRUE(rows.IsHidden("Key Type :"));
    EXPECT_EQ(secretPage()->keyLengthText->GetValue(), "");
    EXPECT_EQ(secretPage()->valueLenResult->GetValue(), "");
    EXPECT_EQ(keyType->GetSelection(), wxNOT_FOUND);

    // No selection: nothing changes.
    choice->SetSelection(wxNOT_FOUND);
    // Setting the selection in code raises no event, so the handler is called directly with an
    // empty one. It must return early and leave the rows as the DES3 selection set them.
    wxCommandEvent none;
    OnSecretKeyMechanismSelected(none);
    EXPECT_TRUE(rows.IsHidden("Key Byte Length :"));
}

// These are plain functions of the mechanism type, so the test needs neither a frame nor a module.
TEST(SecretKeyRules, LengthAndTypeNeeds)
{
    struct Row
    {
        CK_MECHANISM_TYPE mechanism;
        bool length;
        bool type;
    };
    // The rows fall into three groups: length and type both implied, as for DES3; a length needed
    // but the type implied, as for AES; and both needed. No mechanism needs a type without a
    // length. The last group is the default for unlisted values, so a key pair mechanism lands
    // there too.
    const Row rows[] = {
        {CKM_DES_KEY_GEN, false, false},       {CKM_DES2_KEY_GEN, false, false},
        {CKM_DES3_KEY_GEN, false, false},      {CKM_SECURID_KEY_GEN, false, false},
        {CKM_HOTP_KEY_GEN, false, false},      {CKM_ACTI_KEY_GEN, false, false},
        {CKM_CAST_KEY_GEN, false, false},      {CKM_CAST3_KEY_GEN, false, false},
        {CKM_CAST128_KEY_GEN, false, false},   {CKM_IDEA_KEY_GEN, false, false},
        {CKM_SEED_KEY_GEN, false, false},      {CKM_SKIPJACK_KEY_GEN, false, false},
        {CKM_BATON_KEY_GEN, false, false},     {CKM_JUNIPER_KEY_GEN, false, false},
        {CKM_GOST28147_KEY_GEN, false, false}, {CKM_RC2_KEY_GEN, true, false},
        {CKM_RC4_KEY_GEN, true, false},        {CKM_RC5_KEY_GEN, true, false},
        {CKM_GENERIC_SECRET_KEY_GEN, true, false}, {CKM_CAMELLIA_KEY_GEN, true, false},
        {CKM_ARIA_KEY_GEN, true, false},       {CKM_AES_KEY_GEN, true, false},
        {CKM_BLOWFISH_KEY_GEN, true, false},   {CKM_TWOFISH_KEY_GEN, true, false},
        // Everything else asks for both.
        {CKM_VENDOR_DEFINED | 1, true, true},  {CKM_PBE_SHA1_DES3_EDE_CBC, true, true},
        {CKM_SSL3_PRE_MASTER_KEY_GEN, true, true}, {CKM_RSA_PKCS_KEY_PAIR_GEN, true, true},
    };
    for (const Row& row : rows)
    {
        // Names the mechanism in a failure message, since the two checks are the same for each
        // row.
        SCOPED_TRACE(MechanismName(row.mechanism));
        EXPECT_EQ(MechanismNeedsKeyLength(row.mechanism), row.length);
        EXPECT_EQ(MechanismNeedsKeyType(row.mechanism), row.type);
    }
}
