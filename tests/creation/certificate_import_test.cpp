// The Certificate Import page through the real frame on SoftHSM2: files of every
// kind, typed values, "Construct...", every message, and the trust module's refusal.
#include "ImportFiles.h"
#include "ImportFixture.h"
#include "TemplateText.h"

#include "creation/CertificateImport.h"
#include "creation/CertificatePage.h"
#include "common/Ids.h"
#include "vocab/HexText.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <sys/stat.h>

using importfiles::Bytes;
using importfiles::Path;

namespace {

// Presses the page's "Create" button with a scripted file dialog and checks three things: the
// message returned, the handle shown, and the logged C_CreateObject call. Created turns the shown
// handle into one that the inherited attribute helpers can read back from the module. Each press
// clears the earlier prompts and log, so those checks concern the latest press alone.
class CertificateImportTest : public ImportTest
{
protected:
    CertificatePage* page() { return certificatePage(); }

    // Presses "Create", answering the file dialog with `file` (none: no dialog
    // expected, "": Cancel); returns the message shown ("" for none).
    wxString Create(const std::string& file = std::string(), bool dialog = false)
    {
        prompts().Clear();
        log->Clear();
        // The answer must be queued before the click, since the dialog is answered during it. An
        // empty name makes the first member false, which stands for Cancel.
        if (dialog)
            prompts().fileAnswers.push_back({!file.empty(), wxString::FromUTF8(file)});
        Click(ID_CERT_CREATE);
        // An answer still queued after the click means that the page never asked for a file.
        EXPECT_TRUE(prompts().fileAnswers.empty()) << "the file dialog was not shown";
        return prompts().Last();
    }
    wxString CreateFromFile(const std::string& name) { return Create(Path(name), true); }

    void LoadFromFile(bool load, bool construct = false)
    {
        // The second box is set on every load, so a "Construct..." choice from an earlier step
        // doesn't carry over.
        Check(ID_CERT_LOAD_FROM_FILE, load);
        if (load)
            Check(ID_CERT_CONSTRUCT_ATTRIBUTES, construct);
    }

    CK_OBJECT_HANDLE Created()
    {
        const CK_OBJECT_HANDLE handle = ShownHandle(page()->certHandleResult->GetValue());
        EXPECT_NE(handle, 0u) << "no handle shown: " << page()->certHandleResult->GetValue();
        return handle;
    }

    // Entries of the one C_CreateObject call made (-1 when none or several).
    int TemplateCount() const
    {
        // The count is read from the log text: a call with five entries contains ", 5, phObject =
        // ". The comma and space before the number keep 5 from matching 15. More than 20 entries
        // also give -1.
        const std::vector<wxString> calls = Calls("C_CreateObject(");
        if (calls.size() != 1)
            return -1;
        for (int n = 0; n <= 20; ++n)
            if (calls[0].Contains(wxString::Format(", %d, phObject = ", n)))
                return n;
        return -1;
    }
};

} // namespace

TEST_F(CertificateImportTest, EveryFileKindIsStoredAsTheCertificatesDer)
{
    StartSoftHsm();
    const std::string der = Hex(Bytes("user.der"));
    LoadFromFile(true);
    // The same DER is expected from every file, so Base64 and PEM must be decoded and the eight
    // extra bytes of trailing.der cut off.
    for (const char* file : {"user.der", "trailing.der", "user.pem", "user.pemcrlf", "user.b64one", "user.b64wrap",
                             "user.b64crlf"})
    {
        SCOPED_TRACE(file);
        EXPECT_EQ(CreateFromFile(file), "");
        const CK_OBJECT_HANDLE certificate = Created();
        EXPECT_EQ(AttributeHex(certificate, CKA_VALUE), der);
        EXPECT_EQ(ULongAttribute(certificate, CKA_CLASS), CKO_CERTIFICATE);
        EXPECT_EQ(ULongAttribute(certificate, CKA_CERTIFICATE_TYPE), CKC_X_509);
        EXPECT_FALSE(BoolAttribute(certificate, CKA_TOKEN));
        // Nothing typed: the five mandatory entries, the subject empty.
        EXPECT_EQ(TemplateCount(), 5);
        EXPECT_EQ(AttributeHex(certificate, CKA_SUBJECT), "");
    }

    // The dialog: its title, the widened patterns and an existing file.
    ASSERT_EQ(prompts().fileRequests.size(), 1u);
    const FileRequest& request = prompts().fileRequests[0];
    EXPECT_EQ(request.message, "Choose the certificat file to load");
    EXPECT_EQ(request.wildcard,
              "Certificate files (*.crt;*.cer;*.der)|*.crt;*.cer;*.der;*.pem;*.CRT;*.CER;*.DER;*.PEM|All files (*.*)|*");
    EXPECT_EQ(request.style, wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    EXPECT_EQ(request.defaultDir, "");
    EXPECT_EQ(request.defaultFile, "");
}

TEST_F(CertificateImportTest, ConstructTakesIssuerSubjectAndSerialFromTheFile)
{
    StartSoftHsm();
    page()->labelText->SetValue("User certificate");
    // Blanks, a tab and a line break between the digits must vanish; the stored ID is 01020304.
    page()->idText->SetValue("01 02\t03\r\n04");
    // A valid but different subject, typed before the field is hidden, shows that the
    // certificate's own subject wins.
    page()->subjectText->SetValue("3000");
    page()->inTokenCheck->SetValue(true);
    LoadFromFile(true, true);
    EXPECT_FALSE(page()->subjectText->IsShown());
    EXPECT_FALSE(page()->valueText->IsShown());

    EXPECT_EQ(CreateFromFile("user.pem"), "");
    const CK_OBJECT_HANDLE certificate = Created();
    // The five mandatory entries, subject among them, plus issuer, serial, label and ID.
    EXPECT_EQ(TemplateCount(), 9);
    EXPECT_EQ(AttributeHex(certificate, CKA_VALUE), Hex(Bytes("user.der")));
    // The name is written out as DER. 30 27 opens a sequence of 39 bytes holding two sets, 2 + 13
    // and 2 + 22 bytes long. 55 04 03 is the common name and 55 04 0A the organization, each
    // followed by a UTF8String (0C) and its length: 04 for "User", 0D for the 13 characters of
    // "Keystead Test".
    EXPECT_EQ(AttributeHex(certificate, CKA_SUBJECT),
              "3027310D300B06035504030C04" + Hex(std::string("User")) + "31163014060355040A0C0D" +
                  Hex(std::string("Keystead Test")));
    EXPECT_EQ(AttributeHex(certificate, CKA_ISSUER), "301B3119301706035504030C10" + Hex(std::string("Keystead Test CA")));
    // The stored serial is the whole DER INTEGER, not just its digits. Its first byte 8F has the
    // top bit set, so DER puts 00 in front to keep the number positive, which makes the length 09
    // instead of 08.
    EXPECT_EQ(AttributeHex(certificate, CKA_SERIAL_NUMBER), "0209008FEDCBA987654321");
    EXPECT_EQ(AttributeHex(certificate, CKA_LABEL), Hex(std::string("User certificate")));
    EXPECT_EQ(AttributeHex(certificate, CKA_ID), "01020304");
    EXPECT_TRUE(BoolAttribute(certificate, CKA_TOKEN));
    EXPECT_EQ(Objects(CKO_CERTIFICATE), std::vector<CK_OBJECT_HANDLE>{certificate});
    // The page's own fields are not filled from the certificate.
    EXPECT_EQ(page()->subjectText->GetValue(), "3000");
    EXPECT_EQ(page()->issuerText->GetValue(), "");
}

TEST_F(CertificateImportTest, FileWithoutCertificate)
{
    StartSoftHsm();
    // Stored as it is without "Construct...".
    LoadFromFile(true);
    EXPECT_EQ(CreateFromFile("junk.bin"), "");
    EXPECT_EQ(AttributeHex(Created(), CKA_VALUE), Hex(Bytes("junk.bin")));

    // Refused with it, and the handle field stays empty.
    LoadFromFile(true, true);
    EXPECT_EQ(CreateFromFile("junk.bin"), "Error: Failed to parse the given certificate file. It contains invalid content");
    EXPECT_EQ(page()->certHandleResult->GetValue(), "");
    // The parse error must come before any object is made; the successful call above no longer
    // counts, since Create cleared the log.
    EXPECT_TRUE(Calls("C_CreateObject(").empty());
}

TEST_F(CertificateImportTest, TypedValueAndAttributes)
{
    StartSoftHsm();
    const std::string der = Hex(Bytes("user.der"));
    wxString typed;
    // Each step adds one byte as two digits and then a separator. After the 4th byte (i = 6) comes
    // a tab and after the 16th (i = 30) a line break; 30 also meets the tab condition, so the line
    // break is tested first. The other bytes are followed by a space.
    for (size_t i = 0; i < der.size(); i += 2)
        typed += wxString(der.substr(i, 2)) + (i % 32 == 30 ? "\r\n" : (i % 8 == 6 ? "\t" : " "));
    // Lower case goes in, while the comparison below expects the same bytes in upper case.
    page()->valueText->SetValue(typed.Lower());
    page()->subjectText->SetValue("30 00");
    page()->serialText->SetValue("02 01\n05");
    page()->labelText->SetValue("Typed");
    EXPECT_EQ(Create(), "");
    const CK_OBJECT_HANDLE certificate = Created();
    EXPECT_EQ(TemplateCount(), 7);   // no ID, no issuer
    EXPECT_EQ(AttributeHex(certificate, CKA_VALUE), der);
    EXPECT_EQ(AttributeHex(certificate, CKA_SUBJECT), "3000");
    EXPECT_EQ(AttributeHex(certificate, CKA_SERIAL_NUMBER), "020105");
    EXPECT_EQ(AttributeHex(certificate, CKA_ISSUER), "");
    EXPECT_EQ(AttributeHex(certificate, CKA_LABEL), Hex(std::string("Typed")));

    // With every optional entry but the value: label sixth, ID seventh.
    page()->valueText->Clear();
    page()->subjectText->Clear();
    page()->serialText->Clear();
    page()->idText->SetValue("AB");
    EXPECT_EQ(Create(), "");
    EXPECT_EQ(TemplateCount(), 7);
    EXPECT_EQ(AttributeHex(Created(), CKA_ID), "AB");
    EXPECT_EQ(AttributeHex(Created(), CKA_VALUE), "");
}

TEST_F(CertificateImportTest, EveryMessageOfTheFieldsAndTheFile)
{
    StartSoftHsm();
    struct Case
    {
        // Index into the fields array below, whose order must stay the same as this list.
        int field;   // 0 ID, 1 value, 2 issuer, 3 subject, 4 serial
        const char* text;
        const char* message;
    };
    // The two messages are told apart by length. "3 0 0" has three digits once the blanks are
    // gone, so it is odd; "0g" and "30-0" have an even count and fail on the character instead.
    const Case cases[] = {
        {0, "012", "Warning: The CKA_ID field must contain even number of hexadecimal characters"},
        {0, "0g", "Warning: The CKA_ID field contains invalid hexadecimal character(s)"},
        {1, "3 0 0", "Warning: The value field must contain even number of hex characters"},
        {1, "300x", "Error: The value field contains invalid hex characters"},
        {2, "301", "Warning: The Issuer field must contain even number of hex characters"},
        {2, "30-0", "Error: The Issuer field contains invalid hex characters"},
        {3, "3", "Warning: The Subject field must contain even number of hex characters"},
        {3, "zz", "Error: The Subject field contains invalid hex characters"},
        {4, "020", "Warning: The Serial field must contain even number of hex characters"},
        {4, "02;1", "Error: The Serial field contains invalid hex characters"},
    };
    wxTextCtrl* fields[] = {page()->idText, page()->valueText, page()->issuerText, page()->subjectText,
                            page()->serialText};
    // A made-up handle gives the first case something to erase; without it, an empty field would
    // prove nothing.
    page()->certHandleResult->SetValue("0x00000001");
    for (const Case& c : cases)
    {
        // Only one field may be wrong in each case, or another field's message could come first.
        for (wxTextCtrl* field : fields)
            field->Clear();
        fields[c.field]->SetValue(c.text);
        EXPECT_EQ(Create(), c.message) << c.text;
        EXPECT_EQ(prompts().messages.size(), 1u);
        EXPECT_EQ(page()->certHandleResult->GetValue(), "") << "emptied before the checks";
    }
    // Issuer is checked before subject, subject before serial.
    page()->issuerText->SetValue("1");
    page()->subjectText->SetValue("1");
    page()->serialText->SetValue("1");
    EXPECT_EQ(Create(), "Warning: The Issuer field must contain even number of hex characters");
    page()->issuerText->Clear();
    EXPECT_EQ(Create(), "Warning: The Subject field must contain even number of hex characters");

    // Subject and serial still hold a lone digit; emptying them leaves the file as the only thing
    // to complain about.
    for (wxTextCtrl* field : fields)
        field->Clear();
    LoadFromFile(true);
    // Cancel ends silently.
    EXPECT_EQ(Create("", true), "");
    EXPECT_TRUE(prompts().messages.empty());
    EXPECT_EQ(CreateFromFile("empty.crt"), "Warning: The certficate file is empty");
    // The scripted answer can name a file that doesn't exist, although the dialog's style asks for
    // an existing one.
    EXPECT_EQ(Create(importfiles::Path("user.der") + ".missing", true),
              "Warning: Failed to open certificate file for reading");
    // A file far too large to hold gives the open warning, not a crash.
    const std::string huge = importfiles::Path("empty.crt") + ".huge";
    // truncate makes a sparse file, which reports a size of 1 TiB but takes up almost no disk
    // space.
    ASSERT_EQ(RunCommand("truncate -s 1T " + ShellQuote(huge)), 0);
    EXPECT_EQ(Create(huge, true), "Warning: Failed to open certificate file for reading");
    EXPECT_TRUE(Calls("C_CreateObject(").empty());
}

// A named pipe, a device or a folder chosen in the dialog is refused at once with
// its own message, without a module call; a regular file is still stored.
TEST_F(CertificateImportTest, OnlyRegularFilesAreRead)
{
    StartSoftHsm();
    // The helper thread waits five seconds by default, so an import that blocks on the pipe is
    // freed and noticed instead of hanging the run.
    NamedPipe pipe(env.Dir() + "/pipe.der");
    const std::string folder = env.Dir() + "/folder.der";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    LoadFromFile(true, true);
    for (const std::string& path : {pipe.Path(), folder, std::string("/dev/null")})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(Create(path, true), NotRegularMessage(path));
        EXPECT_EQ(prompts().messages.size(), 1u);
        // The prefix "C_" matches any logged module function, not just C_CreateObject. The front()
        // call is evaluated only when the check fails, so it never meets an empty list.
        EXPECT_TRUE(Calls("C_").empty()) << Calls("C_").front();
        EXPECT_EQ(page()->certHandleResult->GetValue(), "");
    }
    // Released turns true only if the helper found a reader on the pipe after its wait.
    EXPECT_FALSE(pipe.Released()) << "the import waited in open() for a writer";
    EXPECT_EQ(CreateFromFile("user.der"), "");
    EXPECT_EQ(AttributeHex(Created(), CKA_VALUE), Hex(Bytes("user.der")));
}

TEST_F(CertificateImportTest, ModuleRefusals)
{
    // A read-only session on SoftHSM2 refuses a token object.
    Start(SoftHsmEnv::ModulePath(), false, true);
    page()->inTokenCheck->SetValue(true);
    // Well-formed hexadecimal gets past the field checks, so the refusal comes from the module.
    page()->valueText->SetValue("3000");
    EXPECT_EQ(Create(), "Error: Error CKR_SESSION_READ_ONLY occured while creating certificate");
    EXPECT_EQ(page()->certHandleResult->GetValue(), "");
}

// Start isn't used, because it creates a token through SoftHsmEnv and looks for that slot; here
// the first slot of the p11-kit trust module serves, in a read-only session without login.
TEST_F(CertificateImportTest, TrustModuleRefusesTheCertificate)
{
    // The module has to be installed at this path; otherwise the assertion below ends the test.
    LoadModule("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so");
    ASSERT_TRUE(IsModuleLoaded());
    Menu(ID_DISABLE_WAIT_THREAD);
    InitializeModule(nullptr);
    wxTreeItemIdValue cookie;
    slotTree()->SelectItem(slotTree()->GetFirstChild(slotRoot(), cookie));
    Click(ID_OPEN_RO_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    Select(ID_CURRENT_SESSION, 0);
    // The certificate is to be stored on the token, which this module refuses as write-protected.
    page()->inTokenCheck->SetValue(true);
    LoadFromFile(true, true);
    EXPECT_EQ(CreateFromFile("user.der"), "Error: Error CKR_TOKEN_WRITE_PROTECTED occured while creating certificate");
    EXPECT_EQ(page()->certHandleResult->GetValue(), "");
}
