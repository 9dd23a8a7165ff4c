// Long hexadecimal texts in the pages' multi-line fields, at the window's
// starting size: they wrap inside the field, and an output too long to show
// whole shows its first part and its size while the page keeps all of it for
// "Save to file" and for a later verification.
#include "OperationFixture.h"

#include "core/LoadedModule.h"
#include "creation/SetAttributePage.h"
#include "objects/ObjectsPage.h"
#include "operations/DigestPage.h"
#include "operations/HexResult.h"
#include "operations/KeyOperationPage.h"
#include "operations/RandomCommands.h"
#include "operations/RandomPage.h"
#include "common/Ids.h"
#include "vocab/HexText.h"

#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

enum { SIGN = 0, VERIFY = 1, ENCRYPT = 2, DECRYPT = 3 };

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LongOutputTest : public OperationTest
{
protected:
    // The main window shown at its starting size.
    void ShowFrame()
    {
        frame->Show();
        ASSERT_TRUE(WaitUntil([&] { return frame->GetSize() == wxSize(661, 552); }));
    }

    void Settle() { WaitUntil([] { return false; }, 150); }

    wxString Generate(const wxString& length)
    {
        randomPage()->lengthText->SetValue(length);
        prompts().Clear();
        Click(ID_GENERATE_RANDOM);
        return prompts().Last();
    }
};

} // namespace

TEST(HexResultTextTest, WholeUpToTheBoundThenTheFirstPartAndTheSize)
{
    std::vector<CK_BYTE> bytes(kWholeHexBytes + 1);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<CK_BYTE>(i * 7 + i / 256);
    const wxString preview = BytesToHex(bytes.data(), kPreviewBytes);
    struct Case
    {
        size_t size;
        bool whole;
        wxString text;
    };
    const Case cases[] = {
        {0, true, ""},
        {3, true, "00070E"},
        {kWholeHexBytes, true, BytesToHex(bytes.data(), kWholeHexBytes)},
        {kWholeHexBytes + 1, false,
         preview + "\n(65537 bytes in all: the first 16384 are shown above. Keep them.)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const HexResult result = HexResultText(bytes.data(), c.size, "Keep them.");
        EXPECT_EQ(result.whole, c.whole);
        EXPECT_TRUE(result.text == c.text) << result.text.Left(80) << "..." << result.text.Right(80);
    }
    ASSERT_EQ(kWholeHexBytes, 65536u);
    ASSERT_EQ(kPreviewBytes, 16384u);
}

TEST_F(LongOutputTest, LongHexadecimalWrapsInsideEveryMultiLineField)
{
    StartLoggedIn();
    ShowFrame();
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 2048);
    // A 2048-bit RSA signature: 512 digits, one word for a word-wrapping field.
    ASSERT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
    ASSERT_EQ(Output().length(), 512u);
    // 4,096 random bytes.
    ASSERT_EQ(Generate("4096"), "");
    ASSERT_EQ(randomPage()->randomResult->GetValue().length(), 8192u);

    SetAttributePage* attributes = setAttributePage();
    attributes->rows.Show(SetAttributePage::kTextRow, false);
    attributes->rows.Show(SetAttributePage::kBoolRow, false);
    attributes->rows.Show(SetAttributePage::kHexRow, true);
    RelayoutPage(attributes);

    const wxString typed = BytesToHex(Bytes(Output()));   // 512 digits typed into the input fields
    struct Field
    {
        const char* name;
        int page;
        wxTextCtrl* field;
        wxString text;   // empty: the field keeps the output the command put there
    };
    const Field fields[] = {
        {"key operation output", PAGE_KEY_OPERATION, keyOperationPage()->outputText, ""},
        {"random output", PAGE_RANDOM, randomPage()->randomResult, ""},
        {"key operation input", PAGE_KEY_OPERATION, keyOperationPage()->inputText, typed},
        {"digest input", PAGE_DIGEST, digestPage()->inputText, typed},
        {"attribute value", PAGE_OBJECTS, objectsPage()->valueText, typed},
        {"hexadecimal attribute value", PAGE_SET_ATTRIBUTES, attributes->hexValue, typed},
    };
    for (const Field& f : fields)
    {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(f.field->HasFlag(wxTE_CHARWRAP));
        ShowPage(f.page);
        if (!f.text.empty())
            f.field->ChangeValue(f.text);
        f.field->ShowPosition(0);
        Settle();
        const wxString text = f.field->GetValue();
        ASSERT_GE(text.length(), 512u);
        // Where the field draws the first and the last digit: the last lies lower,
        // and inside the field's width rather than past its right edge.
        const wxPoint first = f.field->PositionToCoords(0);
        const wxPoint last = f.field->PositionToCoords(text.length() - 1);
        const int width = f.field->GetClientSize().x;
        ASSERT_GT(width, 100);
        EXPECT_GT(last.y, first.y) << "one line";
        EXPECT_GE(last.x, 0);
        EXPECT_LT(last.x, width) << "the last digit lies past the field's right edge";
    }
}

TEST_F(LongOutputTest, RandomBytesTooManyToShowGiveTheirFirstPartAndSizeAndAreSavedWhole)
{
    StartLoggedIn();
    ShowFrame();
    ShowPage(PAGE_RANDOM);
    const std::string dir = MakeTempDir("keystead-long-random");
    const std::string path = dir + "/random.bin";

    // As many as the field takes: 16 MiB, shown as their first 16 KiB and their size.
    ASSERT_EQ(Generate(wxString::Format("%lu", maxRandomShown)), "");
    const wxString shown = randomPage()->randomResult->GetValue();
    const wxString digits = shown.BeforeFirst('\n');
    EXPECT_EQ(digits.length(), 2 * kPreviewBytes);
    EXPECT_EQ(shown.AfterFirst('\n'),
              "(16777216 bytes in all: the first 16384 are shown above. \"Save to file\" writes all of them to a file.)");
    Settle();

    prompts().fileAnswers.push_back({true, path});
    Click(ID_SAVE_RANDOM_TO_FILE);
    EXPECT_EQ(prompts().Last(), "");
    const std::string saved = ReadFile(path);
    ASSERT_EQ(saved.size(), maxRandomShown);
    EXPECT_EQ(BytesToHex(reinterpret_cast<const CK_BYTE*>(saved.data()), kPreviewBytes), digits);

    // Up to 64 KiB the field shows them all.
    ASSERT_EQ(Generate("65536"), "");
    EXPECT_EQ(randomPage()->randomResult->GetValue().length(), 131072u);
    EXPECT_FALSE(randomPage()->randomResult->GetValue().Contains("\n"));
    RemoveTree(dir);
}

TEST_F(LongOutputTest, KeyOperationOutputTooLongToShowIsOfferedForSavingAndVerifiedWhole)
{
    TestModuleSwitches module;
    StartLoggedIn(TestModulePath());
    ShowFrame();
    ShowPage(PAGE_KEY_OPERATION);
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 1024);
    ASSERT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
    const wxString signature = Output();
    ASSERT_EQ(signature.length(), 256u);
    const std::string dir = MakeTempDir("keystead-long-output");
    const std::string path = dir + "/output.bin";

    // A module that reports 100,000 bytes of signature: the real 128 first, then zeros.
    const CK_ULONG length = 100000;
    ASSERT_EQ(module.reportedLength("C_Sign", length, length), 1);
    prompts().fileAnswers.push_back({true, path});
    EXPECT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
    const wxString shown = Output();
    EXPECT_TRUE(shown.StartsWith(signature)) << shown.Left(300);
    EXPECT_EQ(shown.BeforeFirst('\n').length(), 2 * kPreviewBytes);
    EXPECT_EQ(shown.AfterFirst('\n'),
              "(100000 bytes in all: the first 16384 are shown above. All of it can be saved to a file.)");
    ASSERT_EQ(prompts().fileRequests.size(), 1u);
    EXPECT_EQ(prompts().fileRequests[0].message,
              "The output is too long to show whole: choose the file to save all of it in");
    EXPECT_TRUE(prompts().fileRequests[0].style & wxFD_SAVE);
    EXPECT_TRUE(prompts().fileRequests[0].style & wxFD_OVERWRITE_PROMPT);
    const std::string saved = ReadFile(path);
    ASSERT_EQ(saved.size(), length);
    EXPECT_EQ(BytesToHex(reinterpret_cast<const CK_BYTE*>(saved.data()), 128), signature);
    EXPECT_EQ(saved.substr(128), std::string(length - 128, '\0'));
    module.reset();

    // Verifying what the field shows verifies all of it: the module gets the whole
    // 100,000 bytes (and finds them no signature), not the shortened text.
    log->Clear();
    Select(ID_KEY_OPERATION, VERIFY);
    keyOperationPage()->keyHandleText->SetValue(wxString::Format("%lX", publicKey));
    keyOperationPage()->inputText->SetValue("0102");
    prompts().Clear();
    Click(ID_PERFORM_KEY_OPERATION);
    ASSERT_EQ(Calls("C_Verify(").size(), 1u);
    EXPECT_TRUE(Calls("C_Verify(")[0].EndsWith("ulSignatureLen = 100000)")) << Calls("C_Verify(")[0];
    EXPECT_TRUE(prompts().Last().StartsWith("Error: Signature verification failed with error ")) << prompts().Last();

    // Cancelling the file dialog keeps nothing on disk and still shows the output.
    ASSERT_EQ(module.reportedLength("C_Sign", length, length), 1);
    prompts().fileAnswers.push_back({false, ""});
    EXPECT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
    EXPECT_TRUE(Output().StartsWith(signature));
    EXPECT_TRUE(prompts().fileAnswers.empty());
    // A file that cannot be written.
    prompts().fileAnswers.push_back({true, dir + "/missing/output.bin"});
    EXPECT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "Error: Failed to write the output to the file");
    module.reset();

    // An output shown whole asks nothing.
    EXPECT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
    EXPECT_EQ(Output(), signature);
    EXPECT_TRUE(prompts().fileRequests.empty());
    RemoveTree(dir);
}
