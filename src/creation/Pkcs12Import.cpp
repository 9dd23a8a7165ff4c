/*
 * Turns a PKCS#12 file or a private key file into objects on the token. The import reads the whole
 * file, tells the two formats apart and parses on a background thread, with the job's data in a
 * shared block. Both routes end in CreateObjects, which makes the private key, then the public key
 * if wanted, then the certificate. When a later object fails, the user decides whether the earlier
 * ones are deleted. The handles that remain are then shown on the page, where zero means no
 * object.
 */
#include "creation/Pkcs12Import.h"

#include "common/BusyCursor.h"
#include "common/WaitingLoop.h"

#include "creation/CertificateImport.h"
#include "creation/FieldText.h"
#include "creation/FileBytes.h"
#include "creation/KeyFileParsing.h"
#include "creation/Pkcs12Page.h"
#include "creation/Pkcs12Parsing.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/SessionData.h"
#include "common/FrameServices.h"
#include "common/PinFields.h"
#include "common/Prompts.h"
#include "vocab/Names.h"
#include "vocab/PinText.h"
#include "vocab/SecureBytes.h"

#include <openssl/crypto.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstring>

const char Pkcs12Import::kDialogTitle[] = "Choose the Pkcs#12 file to load";
const char Pkcs12Import::kDialogWildcard[] =
    "Pfx/Pkcs#12 files (*.pfx;*.p12)|*.pfx;*.p12;*.PFX;*.P12|All files (*.*)|*";

namespace {

// The password in UTF-8 with a terminating zero, in a buffer overwritten on release.
SecureBytes PasswordBytes(const wxString& text)
{
    wxCharBuffer utf8 = text.utf8_str();
    const size_t length = utf8.length();
    // One byte more than the text: "abc" gives 4 bytes, and an empty text still gives 1. The
    // result is thus never an empty buffer, which ImportKeyFile relies on to tell an empty
    // password from no password.
    SecureBytes password(length + 1);
    if (length > 0)
    {
        std::memcpy(password.data(), utf8.data(), length);
        // The UTF-8 copy made by the conversion is a second copy of the password, so it is
        // overwritten as soon as its bytes have been taken.
        OPENSSL_cleanse(utf8.data(), length);
    }
    return password;
}

// The switch has no default, so a compiler can warn when a new status is added without a text. Ok
// gives an empty text; the import asks only after a failure.
const char* Pkcs12StatusText(Pkcs12Status status)
{
    switch (status)
    {
    case Pkcs12Status::InvalidFormat: return "Invalid Pkcs#12 file format";
    case Pkcs12Status::BadPassword: return "failed to decrypt file content. The password is probably invalid";
    case Pkcs12Status::NoCertificate: return "No user certificate found in the PKCS#12 file";
    case Pkcs12Status::NoPrivateKey: return "No user private key found in the PKCS#12 file";
    case Pkcs12Status::UnknownKeyType: return "Unknown private key type found in the PKCS#12 file";
    case Pkcs12Status::Ok: break;
    }
    return "";
}

// The invalid handle is shown as an empty field, so that it can't be mistaken for the number of an
// object.
void ShowHandle(wxTextCtrl* field, CK_OBJECT_HANDLE handle)
{
    if (handle != CK_INVALID_HANDLE)
        field->SetValue(Hex8(handle));
    else
        field->Clear();
}

} // namespace

void Pkcs12Import::OnChoosePkcs12File(wxCommandEvent&)
{
    FileRequest request;
    request.message = kDialogTitle;
    request.wildcard = kDialogWildcard;
    // wxFD_CHANGE_DIR makes the chosen file's directory the working directory. A cancelled dialog
    // leaves the path already in the field as it was.
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR;
    wxString path;
    if (CurrentPrompts().ChooseFile(frame.Window(), request, path))
        page.fileText->SetValue(path);
}

// With the manual box unchecked, only `manual` is set here and the other members keep their
// defaults. What was ticked in the hidden group therefore has no effect on the key.
PrivateKeyFlags Pkcs12Import::ReadPrivateFlags() const
{
    PrivateKeyFlags flags;
    flags.manual = page.setPrivateAuthCheck->GetValue();
    if (flags.manual)
    {
        flags.sensitive = page.privSensitiveCheck->GetValue();
        flags.extractable = page.privExtractableCheck->GetValue();
        flags.derive = page.privDeriveCheck->GetValue();
        flags.isPrivate = page.privPrivateCheck->GetValue();
        flags.sign = page.privSignCheck->GetValue();
        flags.signRecover = page.privSignRecoverCheck->GetValue();
        flags.decrypt = page.privDecryptCheck->GetValue();
        flags.unwrap = page.privUnwrapCheck->GetValue();
    }
    return flags;
}

// Follows the same rule as ReadPrivateFlags: the individual boxes count only while the manual box
// is checked.
PublicKeyFlags Pkcs12Import::ReadPublicFlags() const
{
    PublicKeyFlags flags;
    flags.manual = page.setPublicAuthCheck->GetValue();
    if (flags.manual)
    {
        flags.verify = page.pubVerifyCheck->GetValue();
        flags.verifyRecover = page.pubVerifyRecoverCheck->GetValue();
        flags.isPrivate = page.pubPrivateCheck->GetValue();
        flags.encrypt = page.pubEncryptCheck->GetValue();
        flags.wrap = page.pubWrapCheck->GetValue();
        flags.derive = page.pubDeriveCheck->GetValue();
    }
    return flags;
}

// Runs the import from the page's fields. The checks go from cheap to costly, and nothing is
// created on the token before the file has been read and parsed completely.
void Pkcs12Import::OnImportPkcs12(wxCommandEvent&)
{
    wxWindow* parent = frame.Window();
    // This check comes before the guard that empties the password field, so a user without a
    // session keeps the typed password.
    const CSessionsListItemData* sessionData = RequireModuleAndSession(frame);
    if (!sessionData)
        return;
    const CK_SESSION_HANDLE session = sessionData->sessionHandle;
    // The password leaves the page when the import returns, whatever its outcome.
    const EmptyPinFieldsOnReturn emptied{page.passwordText};
    BusyCursor busy;

    const wxString path = page.fileText->GetValue();
    if (path.empty())
    {
        ShowWarning(parent, "No Pfx/Pkcs#12 file has been specified");
        return;
    }
    SecureBytes content;
    const FileReadResult read = ReadWholeFile(path, content);
    if (read == FileReadResult::OpenFailed)
    {
        ShowWarning(parent, "Failed to open the selected file for reading");
        return;
    }
    if (read == FileReadResult::NotRegular)
    {
        ShowWarning(parent, NotRegularFileText(path));
        return;
    }
    // The old handles are cleared only once the file could be opened, so the warnings above leave
    // the last results visible. They must go before parsing, or a failed import would end with the
    // handles of an earlier one on show.
    page.privateHandleResult->Clear();
    page.publicHandleText->Clear();
    page.certHandleResult->Clear();
    if (read == FileReadResult::NoMemory)
    {
        ShowWarning(parent, "Failed to allocated memory for pfx content");
        return;
    }

    // A private key file (PEM or DER) instead of a PKCS#12 file.
    if (IsKeyFile(content.data(), content.size()))
    {
        // The key file route has its own password and certificate questions. It takes the content
        // by reference and moves it away, so nothing here may use it afterwards.
        ImportKeyFile(session, content);
        return;
    }

    // Decrypting can take long (a file may ask for millions of key-derivation
    // rounds): it runs on a thread of its own, which owns what it reads and
    // writes, so that Cancel can leave it behind.
    struct Parse
    {
        SecureBytes content;
        SecureBytes password;
        Pkcs12Contents contents;
        Pkcs12Status status = Pkcs12Status::Ok;
    };
    // Shared ownership keeps the block alive for whichever side finishes last. After a cancel this
    // method returns while the thread may still be writing to the block, so the thread must not
    // capture a local by reference.
    auto parse = std::make_shared<Parse>();
    parse->content = std::move(content);
    // The page is read here, before the thread starts, because wxWidgets controls belong to the
    // main thread.
    parse->password = PasswordBytes(page.passwordText->GetValue());
    const bool parsed = RunInBackground(
        *parent, "Reading the PKCS#12 file",
        [parse] {
            parse->status = ParsePkcs12(parse->content.data(), parse->content.size(),
                                        reinterpret_cast<const char*>(parse->password.data()), parse->contents);
            // Released by the thread itself, so the file's bytes and the password also go when the
            // user has cancelled and nobody waits for the result.
            parse->content.Release();
            parse->password.Release();
        });
    if (!parsed)
        return; // cancelled: nothing was imported
    // The status and contents may be read only now that the job is known to have finished; after a
    // cancel they could still be changing.
    if (parse->status != Pkcs12Status::Ok)
    {
        ShowError(parent, Pkcs12StatusText(parse->status));
        return;
    }
    CreateObjects(session, parse->contents);
}

// Asks all its questions before the slow parse: first the password, if one is needed, then the
// certificate. Cancelling the password question ends the import, while cancelling the certificate
// dialog only means that the keys are imported alone.
void Pkcs12Import::ImportKeyFile(CK_SESSION_HANDLE session, SecureBytes& content)
{
    wxWindow* parent = frame.Window();
    // The password: only for an encrypted file, from the page's field or asked for.
    Pkcs12Contents probe;
    // A first parse without password or certificate serves only to learn whether the file is
    // encrypted. Its contents and other outcomes are dropped, since the second parse below reports
    // them.
    const bool encrypted = ParseKeyFile(content.data(), content.size(), nullptr, nullptr, 0, probe) ==
                           KeyFileStatus::PasswordNeeded;
    SecureBytes password;
    if (encrypted)
    {
        wxString typed = page.passwordText->GetValue();
        // The field on the page wins; the prompt appears only when that field is empty. An empty
        // answer that is confirmed still counts as a password, because PasswordBytes returns one
        // byte for it.
        if (typed.empty() &&
            !CurrentPrompts().AskPassword(parent, "The key file is encrypted. Type its password:", "Key File Password",
                                          typed))
        {
            // The typed text is a copy outside the page, which the guard in OnImportPkcs12 does
            // not reach, so it is wiped on both ways out.
            WipeText(typed);
            return;
        }
        password = PasswordBytes(typed);
        WipeText(typed);
    }

    // The certificate that goes with the key, when there is one.
    FileRequest request;
    request.message = "Choose the certificate of the key (Cancel: import the key without a certificate)";
    request.wildcard = CertificateImport::kDialogWildcard;
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    wxString certificatePath;
    SecureBytes certificate;
    const bool withCertificate = CurrentPrompts().ChooseFile(parent, request, certificatePath);
    if (withCertificate)
    {
        const FileReadResult read = ReadWholeFile(certificatePath, certificate);
        if (read == FileReadResult::NotRegular)
        {
            ShowWarning(parent, NotRegularFileText(certificatePath));
            return;
        }
        // An empty file is refused here together with read failures. It would otherwise reach the
        // parser as a certificate of zero bytes.
        if (read != FileReadResult::Ok || certificate.empty())
        {
            ShowWarning(parent, "Failed to open certificate file for reading");
            return;
        }
    }

    struct Parse
    {
        SecureBytes content;
        SecureBytes password;
        SecureBytes certificate;
        bool withCertificate = false;
        Pkcs12Contents contents;
        KeyFileStatus status = KeyFileStatus::Ok;
    };
    // The same sharing as for PKCS#12 files: the thread owns what it uses and can outlive this
    // call after a cancel.
    auto parse = std::make_shared<Parse>();
    parse->content = std::move(content);
    parse->password = std::move(password);
    parse->certificate = std::move(certificate);
    parse->withCertificate = withCertificate;
    const bool parsed = RunInBackground(*parent, "Reading the key file", [parse] {
        // Null stands for "none" in both optional arguments. An unencrypted file left `password`
        // empty, so null is passed, whereas a typed empty password arrives as a pointer to "". The
        // certificate follows the `withCertificate` flag, not its size.
        parse->status = ParseKeyFile(
            parse->content.data(), parse->content.size(),
            parse->password.empty() ? nullptr : reinterpret_cast<const char*>(parse->password.data()),
            parse->withCertificate ? parse->certificate.data() : nullptr, parse->certificate.size(), parse->contents);
        parse->content.Release();
        parse->password.Release();
    });
    if (!parsed)
        return;
    switch (parse->status)
    {
    case KeyFileStatus::Ok:
        CreateObjects(session, parse->contents);
        return;
    // PasswordNeeded gets the same text as BadPassword, since a password has already been given
    // when the first parse found the file encrypted.
    case KeyFileStatus::PasswordNeeded:
    case KeyFileStatus::BadPassword:
        ShowError(parent, "Failed to decrypt the key file. The password is probably invalid");
        return;
    case KeyFileStatus::UnknownKeyType:
        ShowError(parent, "Unknown private key type found in the key file: only RSA and EC keys are imported");
        return;
    case KeyFileStatus::BadCertificate:
        ShowError(parent, "The certificate file holds no X.509 certificate");
        return;
    case KeyFileStatus::CertificateMismatch:
        ShowError(parent, "The certificate's public key is not the key's public key: nothing was imported");
        return;
    case KeyFileStatus::NotAKeyFile:
        ShowError(parent, "The file holds no private key");
        return;
    }
}

// Creates the objects in order of dependence: without a usable private key no public key is tried,
// and without a go-ahead from the key step no certificate. Whatever happens, the fields at the end
// show the handles left in `keys` and `certificate`.
void Pkcs12Import::CreateObjects(CK_SESSION_HANDLE session, const Pkcs12Contents& contents)
{
    wxWindow* parent = frame.Window();
    // Label, identifier and subject are gathered once and given to every template, so the objects
    // of one import carry the same values and can be matched.
    Pkcs12Shared shared;
    shared.label = Utf8Bytes(page.labelText->GetValue());
    shared.id = contents.id;
    shared.subject = contents.certificate.subject;

    const bool withPublicKey = page.createPublicKeyCheck->GetValue();
    KeyHandles keys;
    // CKR_OK does not prove that the public key exists: the user may have kept the private key
    // after the public key failed. In that case `keys.publicKey` is still zero and the certificate
    // is created all the same.
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
    const CK_RV keysRv = contents.kind == Pkcs12KeyKind::Rsa ? CreateRsaKeyObjects(session, contents, shared, keys)
                                                             : CreateEcKeyObjects(session, contents, shared, keys);
    // A key file imported without its certificate makes the keys only.
    if (keysRv == CKR_OK && !contents.certificate.der.empty())
    {
        OwnedTemplate attributes = Pkcs12CertificateTemplate(contents.certificate, shared);
        wxString failure;
        if (CreateObject(session, attributes, certificate, failure) != CKR_OK)
        {
            certificate = CK_INVALID_HANDLE;
            const wxString question =
                failure + " while creating the certificate.\n" +
                (withPublicKey ? "Do you want to delete the private key and the public key that have been loaded before?"
                               : "Do you want to delete the private key that has been loaded before?");
            if (CurrentPrompts().AskYesNo(parent, question, "Certificate Creation Failed", wxICON_ERROR))
            {
                // Each Destroy zeroes the handle only on success, so a key that the module refuses
                // to delete still appears in the results. A public key that was never made has a
                // zero handle and is skipped.
                Destroy(session, keys.privateKey);
                Destroy(session, keys.publicKey);
            }
        }
    }

    if (withPublicKey)
        ShowHandle(page.publicHandleText, keys.publicKey);
    else
        page.publicHandleText->Clear();
    ShowHandle(page.privateHandleResult, keys.privateKey);
    ShowHandle(page.certHandleResult, certificate);
}

// The flags are read from the page at this point, just before creation. A null public template
// tells CreateKeyObjects that only the private key is wanted.
CK_RV Pkcs12Import::CreateRsaKeyObjects(CK_SESSION_HANDLE session, const Pkcs12Contents& contents,
                                        const Pkcs12Shared& shared, KeyHandles& handles)
{
    OwnedTemplate privateKey = RsaPrivateKeyTemplate(contents.rsa, shared, ReadPrivateFlags());
    if (!page.createPublicKeyCheck->GetValue())
        return CreateKeyObjects(session, "RSA", privateKey, nullptr, handles);
    OwnedTemplate publicKey = RsaPublicKeyTemplate(contents.rsa, shared, ReadPublicFlags());
    return CreateKeyObjects(session, "RSA", privateKey, &publicKey, handles);
}

// The EC counterpart of CreateRsaKeyObjects: the templates and the key name differ, the sequence
// is the same.
CK_RV Pkcs12Import::CreateEcKeyObjects(CK_SESSION_HANDLE session, const Pkcs12Contents& contents,
                                       const Pkcs12Shared& shared, KeyHandles& handles)
{
    OwnedTemplate privateKey = EcPrivateKeyTemplate(contents.ec, shared, ReadPrivateFlags());
    if (!page.createPublicKeyCheck->GetValue())
        return CreateKeyObjects(session, "EC", privateKey, nullptr, handles);
    OwnedTemplate publicKey = EcPublicKeyTemplate(contents.ec, shared, ReadPublicFlags());
    return CreateKeyObjects(session, "EC", privateKey, &publicKey, handles);
}

// Gives callers one rule to rely on: CKR_OK comes with a usable handle, and every other result
// comes with a zero handle and a filled `failure`.
CK_RV Pkcs12Import::CreateObject(CK_SESSION_HANDLE session, OwnedTemplate& attributes, CK_OBJECT_HANDLE& handle,
                                 wxString& failure)
{
    const CK_RV rv = frame.Cryptoki().C_CreateObject(session, attributes.data(), attributes.size(), &handle);
    if (rv != CKR_OK)
    {
        // A failed call promises nothing about the output handle, so it is reset. A stray value
        // would later be shown, or passed to C_DestroyObject.
        handle = CK_INVALID_HANDLE;
        failure = "Error " + ReturnCodeText(rv) + " occured";
        return rv;
    }
    if (handle == CK_INVALID_HANDLE)
    {
        // Success without a handle leaves nothing that could be used or deleted.
        failure = NoObjectHandleText("C_CreateObject");
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

// The return value says whether to go on, not whether both keys exist. Private key refused: error.
// Public key refused: CKR_OK if the user keeps the private key, else the error code, which also
// stops the certificate.
CK_RV Pkcs12Import::CreateKeyObjects(CK_SESSION_HANDLE session, const char* keyKind, OwnedTemplate& privateKey,
                                     OwnedTemplate* publicKey, KeyHandles& handles)
{
    wxWindow* parent = frame.Window();
    const wxString kind(keyKind);
    wxString failure;
    CK_RV rv = CreateObject(session, privateKey, handles.privateKey, failure);
    if (rv != CKR_OK)
    {
        ShowError(parent, failure + " while creating the " + kind + " private key");
        return rv;
    }
    if (!publicKey)
        return CKR_OK;

    rv = CreateObject(session, *publicKey, handles.publicKey, failure);
    if (rv == CKR_OK)
        return CKR_OK;
    const wxString question = failure + " while creating the " + kind +
                              " public key.\nDo you want to delete the private key "
                              "that have been loaded before?";
    // Answering No accepts the import without a public key; its handle is already zero from
    // CreateObject.
    if (!CurrentPrompts().AskYesNo(parent, question, kind + " Public Key Creation Failed", wxICON_ERROR))
        return CKR_OK;
    // The original error is returned even when the deletion fails; the private key's handle then
    // stays set and is shown by CreateObjects.
    Destroy(session, handles.privateKey);
    return rv;
}

// The handle is taken by reference so that it keeps telling the truth: zero once the object is
// gone, unchanged while it still exists.
void Pkcs12Import::Destroy(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle)
{
    if (handle == CK_INVALID_HANDLE)
        return;
    if (frame.Cryptoki().C_DestroyObject(session, handle) == CKR_OK)
        handle = CK_INVALID_HANDLE;
}
