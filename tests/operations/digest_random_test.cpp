// Digest, seed and random pages against SoftHSM2, NSS softokn and the trust module.
#include "OperationFixture.h"

#include "operations/DigestPage.h"
#include "operations/RandomCommands.h"
#include "operations/RandomPage.h"
#include "common/Ids.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include <fstream>
#include <iterator>

namespace {

// Uppercase because the tests compare these as text with the result field.
const wxString sha256Empty = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
const wxString sha256Abc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// Each action helper fills its fields, clears the prompts, presses the button and returns the last
// message, so "" means that the page had nothing to report. Results are read separately from the
// fields, which lets a test check the message and the remaining value independently.
class DigestRandomTest : public OperationTest
{
protected:
    // A mechanism missing from the list is recorded as a failure, but the button is still pressed
    // with whatever was selected before.
    wxString Digest(const wxString& mechanism, const wxString& data, bool asText)
    {
        DigestPage* page = digestPage();
        EXPECT_TRUE(SelectMechanism(page->mechanismChoice, mechanism)) << mechanism;
        page->inputText->SetValue(data);
        page->digestAsTextCheck->SetValue(asText);
        prompts().Clear();
        Click(ID_PERFORM_DIGEST);
        return prompts().Last();
    }
    wxString DigestValue() const { return digestPage()->digestResult->GetValue(); }

    wxString Seed(const wxString& seed)
    {
        randomPage()->seedText->SetValue(seed);
        prompts().Clear();
        Click(ID_SEED_RANDOM);
        return prompts().Last();
    }

    // The length is passed as text so that malformed values can be tried. The check box is set on
    // each call, so a plain call undoes an earlier `fileOnly`. With `fileOnly` the answer to the
    // file dialog has to be queued before calling.
    wxString Generate(const wxString& length, bool fileOnly = false)
    {
        randomPage()->lengthText->SetValue(length);
        randomPage()->saveInFileOnlyCheck->SetValue(fileOnly);
        prompts().Clear();
        Click(ID_GENERATE_RANDOM);
        return prompts().Last();
    }
    wxString RandomText() const { return randomPage()->randomResult->GetValue(); }

    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, so compare size or content.
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(DigestRandomTest, DigestsOfTextAndHexadecimalOnSoftHsm)
{
    StartLoggedIn();
    struct Case
    {
        const char* mechanism;
        wxString data;
        bool asText;
        wxString digest;
    };
    // The second case shows that blanks, tabs and line ends are dropped from hexadecimal data,
    // even inside a pair: "61 62\t6\r\n3" becomes 61 62 63, which is "abc" and has its digest.
    const Case cases[] = {
        {"CKM_SHA256", "abc", true, sha256Abc},
        {"CKM_SHA256", "61 62\t6\r\n3", false, sha256Abc},
        {"CKM_SHA256", "", true, sha256Empty},   // zero bytes, digested like any other
        {"CKM_SHA256", wxString::FromUTF8("\xC3\xA9"), true, "4A99557E4033C3539DE2EB65472017CAD5F9557F7A0625A09F1C3F6E2BA69C4C"},
        {"CKM_SHA_1", "abc", true, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"CKM_MD5", "", true, "D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data);
        // Cleared for each case, because the count of C_Digest records below covers one press of
        // the button.
        log->Clear();
        EXPECT_EQ(Digest(c.mechanism, c.data, c.asText), "");
        EXPECT_EQ(DigestValue(), c.digest);
        // The data reach the module through a pointer even when empty.
        ASSERT_EQ(Calls("C_Digest(").size(), 2u);
        EXPECT_FALSE(Calls("C_Digest(")[0].Contains("pData = " + PointerText(nullptr))) << Calls("C_Digest(")[0];
    }
    // The text é goes to the module as its two UTF-8 bytes: the same digest as hexadecimal C3A9.
    Digest("CKM_SHA256", wxString::FromUTF8("\xC3\xA9"), true);
    const wxString asText = DigestValue();
    Digest("CKM_SHA256", "C3A9", false);
    EXPECT_EQ(DigestValue(), asText);
    // Blanks typed in text mode are data.
    Digest("CKM_SHA256", " abc", true);
    // The leading blank makes four bytes, 20 61 62 63, so the digest must differ from that of
    // "abc".
    EXPECT_NE(DigestValue(), sha256Abc);
}

TEST_F(DigestRandomTest, DigestInputWarningsKeepTheField)
{
    StartLoggedIn();
    // Puts a known digest in the field first; without it the later checks could not tell a kept
    // value from an empty one.
    Digest("CKM_SHA256", "abc", true);
    ASSERT_EQ(DigestValue(), sha256Abc);
    // One input for each refusal: blanks alone count as no data, "616" has three digits, and
    // "61zz" has an even length but letters outside the hexadecimal range.
    const std::pair<const char*, const char*> cases[] = {
        {" \t\r\n", "Warning: No data to digest"},
        {"616", "Warning: Data field must contain an even number of hex characters"},
        {"61zz", "Warning: Invalid hexadecimal characters found on the data field"},
    };
    for (const auto& c : cases)
    {
        log->Clear();
        EXPECT_EQ(Digest("CKM_SHA256", c.first, false), c.second);
        // An empty log shows that the input was refused before the module was called.
        EXPECT_TRUE(log->Records().empty());
        EXPECT_EQ(DigestValue(), sha256Abc);
    }
}

TEST_F(DigestRandomTest, SeedAndGenerateOnSoftHsm)
{
    StartLoggedIn();
    log->Clear();
    EXPECT_EQ(Seed("0102 03"), "");
    ASSERT_EQ(Calls("C_SeedRandom(").size(), 1u);
    // "0102 03" is three bytes once the space is dropped, and the length is the last argument in
    // the logged call.
    EXPECT_TRUE(Calls("C_SeedRandom(")[0].EndsWith(" 3)")) << Calls("C_SeedRandom(")[0];
    // Here spaces are dropped but tabs and line ends count as characters, unlike in the digest
    // field. Length is judged before content: "01\t2" has four characters, passes the even test
    // and fails on the tab, while "01\t02" has five and gets the message about the number of
    // characters. The expected texts must match the page's wording letter for letter.
    const std::pair<const char*, const char*> seeds[] = {
        {"  ", "Warning: No random seed value entered"},
        {"010", "Warning: Number of hex character in the random seed field must be event"},
        {"01\t2", "Warning: Invalid hex character(s) found on the random seed field"},
        {"01\n2", "Warning: Invalid hex character(s) found on the random seed field"},
        {"01\t02", "Warning: Number of hex character in the random seed field must be event"},
        {"0g", "Warning: Invalid hex character(s) found on the random seed field"},
    };
    for (const auto& s : seeds)
    {
        log->Clear();
        EXPECT_EQ(Seed(s.first), s.second);
        EXPECT_TRUE(log->Records().empty());
    }

    EXPECT_EQ(Generate("16"), "");
    const wxString first = RandomText();
    // Two hexadecimal digits for each byte: 16 bytes give 32 characters.
    EXPECT_EQ(first.length(), 32u);
    EXPECT_EQ(Generate("16"), "");
    // Equal results from two runs would be a chance of 1 in 2^128, so equality means that the
    // field was not refreshed or the generator repeats.
    EXPECT_NE(RandomText(), first);

    // 0: the field is emptied, nothing else happens.
    log->Clear();
    EXPECT_EQ(Generate("0"), "");
    EXPECT_EQ(RandomText(), "");
    EXPECT_TRUE(Calls("C_GenerateRandom(").empty());

    // The field takes plain digits: a sign, a leading blank, trailing letters and an empty field
    // are refused. 4294967296 is 2^32, one more than 32 unsigned bits can hold.
    for (const char* bad : {"16abc", "-1", "+16", " 16", "4294967296", ""})
    {
        SCOPED_TRACE(bad);
        log->Clear();
        EXPECT_EQ(Generate(bad), "Error: Invalid value found on the random length field");
        EXPECT_TRUE(log->Records().empty());
    }
    // More than the field shows is refused before any module call.
    log->Clear();
    // One above the limit, taken from the constant so that the test follows a change of it.
    EXPECT_EQ(Generate(wxString::Format("%lu", maxRandomShown + 1)),
              "Error: Failed to allocated sufficient memory for the given random length.\nPlease use a lower number");
    EXPECT_TRUE(Calls("C_GenerateRandom(").empty());
}

TEST_F(DigestRandomTest, RandomBytesSavedToAFile)
{
    StartLoggedIn();
    const std::string dir = MakeTempDir("keystead-random");
    const std::string path = dir + "/random.bin";

    prompts().Clear();
    Click(ID_SAVE_RANDOM_TO_FILE);
    EXPECT_EQ(prompts().Last(), "Warning: No random bytes to save");

    ASSERT_EQ(Generate("24"), "");
    const wxString shown = RandomText();
    // The answer is queued before the click, because the dialog is answered during it.
    prompts().fileAnswers.push_back({true, path});
    Click(ID_SAVE_RANDOM_TO_FILE);
    EXPECT_EQ(prompts().Last(), "");
    ASSERT_EQ(prompts().fileRequests.size(), 1u);
    EXPECT_TRUE(prompts().fileRequests[0].style & wxFD_SAVE);
    EXPECT_TRUE(prompts().fileRequests[0].style & wxFD_OVERWRITE_PROMPT);
    const std::string saved = ReadFile(path);
    // The file holds raw bytes, not text, so they are converted back to hexadecimal before the
    // comparison with the field.
    EXPECT_EQ(Hex(std::vector<CK_BYTE>(saved.begin(), saved.end())), shown);

    // In the file only: the file is asked first, the field stays empty.
    prompts().fileAnswers.push_back({true, path});
    EXPECT_EQ(Generate("1000", true), "");
    EXPECT_EQ(RandomText(), "");
    // The same path held 24 bytes from the save above; exactly 1000 now shows that the file was
    // replaced and not appended to.
    EXPECT_EQ(ReadFile(path).size(), 1000u);
    // Cancelling the file dialog generates nothing.
    prompts().fileAnswers.push_back({false, ""});
    log->Clear();
    // Cancelling is not an error, so there is no message either.
    EXPECT_EQ(Generate("10", true), "");
    EXPECT_TRUE(Calls("C_GenerateRandom(").empty());
    // A file that cannot be written.
    prompts().fileAnswers.push_back({true, dir + "/missing/random.bin"});
    // The directory "missing" does not exist, so the file cannot be created.
    EXPECT_EQ(Generate("10", true), "Error: Failed to write the random bytes to the file");
    // A failed generation leaves nothing to save.
    Click(ID_SAVE_RANDOM_TO_FILE);
    EXPECT_EQ(prompts().Last(), "Warning: No random bytes to save");
    // Fills the field again, so that the next save gets past the "nothing to save" check and fails
    // on writing instead.
    ASSERT_EQ(Generate("10"), "");
    prompts().fileAnswers.push_back({true, dir + "/missing/random.bin"});
    Click(ID_SAVE_RANDOM_TO_FILE);
    EXPECT_EQ(prompts().Last(), "Error: Failed to write the random bytes to the file");
    RemoveTree(dir);
}

// Repeats the empty digest on a second module, with no login in this session: digest, seed and
// generation must work without one.
TEST_F(DigestRandomTest, NssDigestsEmptyInput)
{
    StartNss();
    EXPECT_EQ(Digest("CKM_SHA256", "", true), "");
    EXPECT_EQ(DigestValue(), sha256Empty);
    EXPECT_EQ(Seed("0102"), "");
    EXPECT_EQ(Generate("8"), "");
    EXPECT_EQ(RandomText().length(), 16u);
}

TEST_F(DigestRandomTest, TrustModuleHasNoDigestAndNoGenerator)
{
    StartTrust();
    // With no mechanism in the list the Digest helper would record a failure of its own, so the
    // field is filled and the button pressed directly.
    EXPECT_EQ(digestPage()->mechanismChoice->GetCount(), 0u);
    digestPage()->inputText->SetValue("abc");
    Click(ID_PERFORM_DIGEST);
    EXPECT_EQ(prompts().Last(), "Error: Internal error occured. No selection found on mechanisms list");
    EXPECT_TRUE(log->Records().empty());

    // Here the request does reach the module, and the message names the code it returned. The
    // random field must stay empty after the failed generation.
    EXPECT_EQ(Seed("0102"), "Error: Error CKR_RANDOM_NO_RNG occured while seeding random");
    EXPECT_EQ(Generate("16"), "Error: Error CKR_RANDOM_NO_RNG occured while generating random bytes");
    EXPECT_EQ(RandomText(), "");
}
