/*
 * Turns a key selected in the object tree into a certificate request, a self-signed certificate or
 * a stored certificate imported from a file. Both commands first collect the key's session,
 * handle, attributes and public half into one KeyFacts value, and everything later works from that
 * snapshot instead of the tree. The request path picks a mechanism the module offers, builds the
 * part to be signed, has the module sign it, then joins the signature to it and saves the result.
 * The import path stores a certificate only if its public key equals the key's. Helpers report
 * their own failures to the user, so callers just return.
 */
#include "creation/KeyCertificateCommands.h"

#include "creation/CertificateImport.h"
#include "creation/CertificateParsing.h"
#include "creation/CertificateRequestDialog.h"
#include "creation/CreationTemplates.h"
#include "creation/FieldText.h"
#include "creation/FileBytes.h"
#include "cryptoki/AttributeReading.h"
#include "cryptoki/CryptokiObject.h"
#include "objects/ObjectItemData.h"
#include "operations/StartedOperation.h"
#include "common/BusyCursor.h"
#include "common/FileWrite.h"
#include "common/FrameServices.h"
#include "common/Ids.h"
#include "common/Prompts.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"
#include "vocab/PinText.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>

namespace {

// A link node counts the same as the key node itself, so the command works from either place in
// the tree.
bool IsPrivateKeyNode(const CObjectsListItemData& data)
{
    return data.kind == PrivateKeyNode || data.kind == PrivateKeyLinkNode;
}

bool IsKeyNode(const CObjectsListItemData& data)
{
    return IsPrivateKeyNode(data) || data.kind == PublicKeyNode || data.kind == PublicKeyLinkNode;
}

// An attribute's value; empty when the module does not give it.
std::vector<CK_BYTE> Attribute(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type)
{
    // A failed read and an attribute of zero length both come back as an empty vector, so callers
    // cannot tell them apart. The result is an ordinary vector and not a SecureBytes: use this for
    // public attributes such as the modulus, CKA_ID or label, not for secret values.
    SecureBytes value;
    if (FetchAttributeValue(cryptoki, session, object, type, value) != CKR_OK)
        return {};
    return std::vector<CK_BYTE>(value.data(), value.data() + value.size());
}

bool ULongAttribute(CCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                    CK_ULONG& value)
{
    const std::vector<CK_BYTE> bytes = Attribute(cryptoki, session, object, type);
    // The value must have exactly the size of a CK_ULONG, for example 8 bytes where that type is
    // 64 bits wide. An unreadable attribute arrives here with 0 bytes and fails the same test,
    // leaving `value` unchanged. Copying with memcpy avoids assuming that the byte buffer is
    // aligned.
    if (bytes.size() != sizeof value)
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

wxString Text(const std::string& utf8)
{
    return wxString::FromUTF8(utf8.c_str());
}

// OnMakeCertificateRequest goes through these to learn whether the module can sign at all with the
// key.
const SignatureHash allHashes[] = {SignatureHash::Sha256, SignatureHash::Sha384, SignatureHash::Sha512};

} // namespace

void KeyCertificateCommands::Connect(wxEvtHandler& handler)
{
    // The lambdas capture `this`, so this object has to live as long as the handler can still
    // deliver these menu events.
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnMakeCertificateRequest(); }, ID_MAKE_CERTIFICATE_REQUEST);
    handler.Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnImportCertificateForKey(); },
                 ID_IMPORT_CERTIFICATE_FOR_KEY);
}

// Fills `key` in dependent order: the tree node gives session and handle, these give class and
// type, the type decides which attributes matter, and ReadPublicHalf needs all of them. On false
// `key` may be partly filled and must not be used.
bool KeyCertificateCommands::SelectedKey(bool privateOnly, KeyFacts& key)
{
    if (!services.RequireModule())
        return false;
    {
        // The lock covers the access to the tree and its item data. Session and handle are copied
        // out inside this block, so the module calls further down neither hold the lock nor touch
        // a node that may have gone.
        wxMutexLocker lock(services.ObjectTreeLock());
        const wxTreeItemId item = tree->GetSelection();
        // With no selection, or on a node that carries another kind of data, this is null and the
        // user is asked to select a key.
        const auto* data = item.IsOk() ? dynamic_cast<CObjectsListItemData*>(tree->GetItemData(item)) : nullptr;
        if (!data || !(privateOnly ? IsPrivateKeyNode(*data) : IsKeyNode(*data)))
        {
            ShowWarning(services.Window(), privateOnly ? "Select a private key in the object tree first"
                                                       : "Select a key in the object tree first");
            return false;
        }
        key.session = data->session;
        key.handle = data->handle;
    }
    CCryptoki& cryptoki = services.Cryptoki();
    BusyCursor busy;
    // Both values are required: the key type selects the attributes that make up the public half,
    // and the class tells ReadPublicHalf whether looking for a separate public key makes sense.
    if (!ULongAttribute(cryptoki, key.session, key.handle, CKA_CLASS, key.objectClass) ||
        !ULongAttribute(cryptoki, key.session, key.handle, CKA_KEY_TYPE, key.keyType))
    {
        ShowError(services.Window(), "The key's class and type could not be read");
        return false;
    }
    // RSA keys have no curve parameters, so the module is not asked for them. For other types the
    // parameters go to AlgorithmOfKey together with the type; if they cannot be read, it gets an
    // empty vector.
    const std::vector<CK_BYTE> params =
        key.keyType == CKK_RSA ? std::vector<CK_BYTE>() : Attribute(cryptoki, key.session, key.handle, CKA_EC_PARAMS);
    key.algorithm = AlgorithmOfKey(key.keyType, params);
    if (key.algorithm == KeyAlgorithm::Other)
    {
        ShowError(services.Window(), "Only RSA, EC and Ed25519 keys are supported here; this key is of type " +
                                         KeyTypeName(key.keyType));
        return false;
    }
    // A missing CKA_ID or label is no error here. Both then stay empty, and an empty CKA_ID only
    // rules out the search for a matching public key.
    key.id = Attribute(cryptoki, key.session, key.handle, CKA_ID);
    key.label = Attribute(cryptoki, key.session, key.handle, CKA_LABEL);
    std::string problem;
    if (!ReadPublicHalf(key, problem))
    {
        ShowError(services.Window(), "The public half of the key could not be read: " + Text(problem));
        return false;
    }
    return true;
}

bool KeyCertificateCommands::ReadPublicHalf(KeyFacts& key, std::string& problem)
{
    CCryptoki& cryptoki = services.Cryptoki();
    // Builds a public key from the attributes of one object. It takes the handle as a parameter
    // because the same steps serve the selected key and, later, each public key found by the
    // search. A null result means that the object does not give enough, with the cause in
    // `reason`.
    const auto fromObject = [&](CK_OBJECT_HANDLE object, std::string& reason) -> PkeyPtr {
        PublicKeyParts parts;
        parts.keyType = key.keyType;
        if (key.keyType == CKK_RSA)
        {
            parts.modulus = Attribute(cryptoki, key.session, object, CKA_MODULUS);
            parts.publicExponent = Attribute(cryptoki, key.session, object, CKA_PUBLIC_EXPONENT);
        }
        else
        {
            parts.ecParams = Attribute(cryptoki, key.session, object, CKA_EC_PARAMS);
            parts.ecPoint = Attribute(cryptoki, key.session, object, CKA_EC_POINT);
        }
        return PublicKeyFromParts(parts, reason);
    };
    std::string ownReason;
    // The key itself is tried first, which needs no search. An RSA private key often carries its
    // modulus and public exponent, whereas PKCS#11 defines no CKA_EC_POINT for EC private keys, so
    // these usually depend on the search below.
    key.publicKey = fromObject(key.handle, ownReason);
    if (key.publicKey)
        return true;
    // A public key object has no other object to fall back on, so its own reason is reported. With
    // an empty CKA_ID the search would match unrelated keys that also lack an identifier, so it is
    // not started.
    if (key.objectClass == CKO_PUBLIC_KEY || key.id.empty())
    {
        problem = key.objectClass == CKO_PUBLIC_KEY
                      ? ownReason
                      : "the key has no public attributes, and no CKA_ID to find its public key by";
        return false;
    }
    // The public key with the same CKA_ID and key type.
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE keyType = key.keyType;
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &publicClass, sizeof publicClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_ID, key.id.data(), key.id.size()},
    };
    // The 3 is the number of entries in `search`; change both together.
    CK_RV rv = cryptoki.C_FindObjectsInit(key.session, search, 3);
    std::vector<CK_OBJECT_HANDLE> found(8);
    CK_ULONG count = 0;
    if (rv == CKR_OK)
    {
        // C_FindObjectsFinal runs whether or not C_FindObjects succeeded. A search left open would
        // make the next C_FindObjectsInit on this session fail because an operation is already
        // active.
        rv = cryptoki.C_FindObjects(key.session, found.data(), found.size(), &count);
        cryptoki.C_FindObjectsFinal(key.session);
    }
    if (rv != CKR_OK)
    {
        problem = "the search for its public key failed with " + ReturnCodeText(rv).ToStdString(wxConvUTF8);
        return false;
    }
    // Up to 8 handles are tried in the order the module returned them, and the first that yields a
    // public key wins. The minimum keeps the loop inside `found` even if the module reports a
    // larger count.
    for (CK_ULONG i = 0; i < std::min<CK_ULONG>(count, found.size()); ++i)
    {
        std::string reason;
        key.publicKey = fromObject(found[i], reason);
        if (key.publicKey)
            return true;
    }
    problem = "the key has no public attributes, and no public key with its CKA_ID was found";
    return false;
}

std::vector<CK_MECHANISM_TYPE> KeyCertificateCommands::SigningMechanisms(CK_SESSION_HANDLE session)
{
    // Mechanisms belong to a slot and not to a session, so the slot is looked up first. If any of
    // the listing calls fails, the result is empty, which the caller sees as a module that cannot
    // sign.
    CCryptoki& cryptoki = services.Cryptoki();
    CK_SESSION_INFO info;
    if (cryptoki.C_GetSessionInfo(session, &info) != CKR_OK)
        return {};
    CK_ULONG count = 0;
    // The first call, with a null list, only asks for the count; the second fills a buffer of that
    // size.
    if (cryptoki.C_GetMechanismList(info.slotID, nullptr, &count) != CKR_OK || count == 0)
        return {};
    std::vector<CK_MECHANISM_TYPE> all(count);
    if (cryptoki.C_GetMechanismList(info.slotID, all.data(), &count) != CKR_OK)
        return {};
    // The second call may report another count than the first. If 40 entries were announced and 38
    // written, the two unused zero entries are cut off; a count above 40 cannot grow the vector
    // past what was filled.
    all.resize(std::min<size_t>(count, all.size()));
    // Only the mechanisms this command may use are asked about.
    const CK_MECHANISM_TYPE wanted[] = {
        CKM_RSA_PKCS,          CKM_RSA_PKCS_PSS,          CKM_SHA256_RSA_PKCS,       CKM_SHA384_RSA_PKCS,
        CKM_SHA512_RSA_PKCS,   CKM_SHA256_RSA_PKCS_PSS,   CKM_SHA384_RSA_PKCS_PSS,   CKM_SHA512_RSA_PKCS_PSS,
        CKM_ECDSA,             CKM_ECDSA_SHA256,          CKM_ECDSA_SHA384,          CKM_ECDSA_SHA512,
        CKM_EDDSA,
    };
    std::vector<CK_MECHANISM_TYPE> signing;
    for (CK_MECHANISM_TYPE type : wanted)
    {
        // A mechanism that is listed still has to carry CKF_SIGN, since a module can offer
        // CKM_RSA_PKCS for encryption alone. The result follows the order of `wanted`, not that of
        // the module.
        if (std::find(all.begin(), all.end(), type) == all.end())
            continue;
        CK_MECHANISM_INFO mechanism{};
        if (cryptoki.C_GetMechanismInfo(info.slotID, type, &mechanism) == CKR_OK && (mechanism.flags & CKF_SIGN))
            signing.push_back(type);
    }
    return signing;
}

// Runs in a fixed order: ask how to authenticate, C_SignInit, context-specific login if needed,
// C_Sign for the length, C_Sign for the signature. The questions come first so that no signing
// operation is open while the user is thinking. Cancelling returns false without a message; the
// failures of the module calls are shown here.
bool KeyCertificateCommands::Sign(const KeyFacts& key, const SignPlan& plan, const std::vector<CK_BYTE>& input,
                                  std::vector<CK_BYTE>& signature)
{
    wxWindow* parent = services.Window();
    CCryptoki& cryptoki = services.Cryptoki();
    // A key that asks for authentication before every use gets a context-specific login.
    bool login = false;
    SecureBytes pin;
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE alwaysEntry = {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
    // A module that does not know this attribute, or gives it with an unexpected size, is treated
    // as not asking for a login, so signing goes on without a PIN.
    if (cryptoki.C_GetAttributeValue(key.session, key.handle, &alwaysEntry, 1) == CKR_OK &&
        alwaysEntry.ulValueLen == sizeof always && always == CK_TRUE)
    {
        CK_SESSION_INFO info;
        CK_TOKEN_INFO token = {};
        bool askPin = true;
        // Only a token with a protected authentication path leads to this question. Yes sets
        // `login` and leaves `pin` empty, because the PIN is entered on the device; No goes on to
        // the password prompt; Cancel gives up. Without such a path `askPin` keeps its initial
        // true.
        if (cryptoki.C_GetSessionInfo(key.session, &info) == CKR_OK &&
            cryptoki.C_GetTokenInfo(info.slotID, &token) == CKR_OK && (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH))
        {
            const int answer = CurrentPrompts().AskYesNoCancel(
                parent,
                "The key requires authentication before signing.\nDo you want to type the PIN on the PinPAD?",
                "PIN Authentication", wxICON_QUESTION);
            if (answer == wxID_CANCEL)
                return false;
            askPin = answer == wxID_NO;
            login = answer == wxID_YES;
        }
        if (askPin)
        {
            wxString typed;
            if (!CurrentPrompts().AskPassword(parent,
                                              "The key requires authentication before signing.\n"
                                              "Please type the PIN in the field below and click OK.",
                                              "PIN", typed))
            {
                // The typed text is wiped on the cancelled path as well, since the prompt may have
                // left something in it.
                WipeText(typed);
                return false;
            }
            PinTextToBytes(typed, false, pin);
            WipeText(typed);
            login = true;
        }
    }

    CK_MECHANISM mechanism = {plan.mechanism, nullptr, 0};
    // A local copy, because the mechanism needs a pointer to non-const data and `plan` is const.
    // It is declared outside the `if` so that it still exists when C_SignInit reads it.
    CK_RSA_PKCS_PSS_PARAMS pss = plan.pssParams;
    if (plan.pss)
    {
        mechanism.pParameter = &pss;
        mechanism.ulParameterLen = sizeof pss;
    }
    BusyCursor busy;
    // Constructed before C_SignInit and then told the outcome of the initialization and of both
    // C_Sign calls. Keep these notifications in step with the calls when changing the sequence.
    StartedOperation started(cryptoki, key.session, StartedOperation::Signature, input.data(), input.size());
    CK_RV rv = cryptoki.C_SignInit(key.session, &mechanism, key.handle);
    started.Initialized(rv);
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured after calling C_SignInit with " +
                              MechanismName(plan.mechanism));
        return false;
    }
    if (login)
    {
        // PKCS#11 accepts a CKU_CONTEXT_SPECIFIC login only while an operation is initialized, so
        // this has to stand after C_SignInit and before the first C_Sign.
        rv = cryptoki.C_Login(key.session, CKU_CONTEXT_SPECIFIC, PinPointer(pin), PinLength(pin));
        if (rv != CKR_OK)
        {
            ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while verifying the PIN");
            return false;
        }
    }
    CK_ULONG length = 0;
    // With a null output buffer C_Sign only reports the length needed and leaves the operation
    // active, so the same input can be passed again below.
    rv = cryptoki.C_Sign(key.session, const_cast<CK_BYTE*>(input.data()), input.size(), nullptr, &length);
    started.Answered(rv, true);
    // The length comes from the module and decides an allocation. Zero or more than kFinishingRoom
    // is turned into an error before any buffer is made.
    if (rv == CKR_OK && (length == 0 || length > StartedOperation::kFinishingRoom))
        rv = CKR_GENERAL_ERROR;
    if (rv == CKR_OK)
    {
        signature.assign(length, 0);
        CK_ULONG produced = length;
        rv = cryptoki.C_Sign(key.session, const_cast<CK_BYTE*>(input.data()), input.size(), signature.data(),
                             &produced);
        started.Answered(rv, false);
        // The first length may be an upper bound. If 72 bytes were announced and 70 produced, the
        // last two are dropped; a larger reported number cannot extend the signature past the
        // buffer.
        signature.resize(std::min(produced, length));
    }
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while signing with the key");
        return false;
    }
    return true;
}

bool KeyCertificateCommands::StoreCertificate(const KeyFacts& key, const X509* certificate, CK_OBJECT_HANDLE& handle)
{
    // The certificate takes over the key's CKA_ID, which is how applications pair a certificate
    // with its private key. `inToken` asks for an object that outlasts the session.
    CertificateFields fields;
    fields.inToken = true;
    fields.id = key.id;
    fields.label.assign(key.label.begin(), key.label.end());
    // For subject, issuer and serial number only PartEncoding::Failed stops the storing; every
    // other outcome is accepted.
    if (!EncodeCertificate(certificate, fields.value) ||
        EncodeSubject(certificate, fields.subject) == PartEncoding::Failed ||
        EncodeIssuer(certificate, fields.issuer) == PartEncoding::Failed ||
        EncodeSerialNumber(certificate, fields.serial) == PartEncoding::Failed)
    {
        ShowError(services.Window(), "The certificate's parts could not be encoded");
        return false;
    }
    OwnedTemplate attributes = CertificateTemplate(fields);
    CK_RV rv;
    {
        BusyCursor busy;
        rv = services.Cryptoki().C_CreateObject(key.session, attributes.data(), attributes.size(), &handle);
    }
    // CKR_OK alone is not enough: the handle is shown to the user afterwards, so a success without
    // a valid handle counts as a failure too. This relies on callers passing `handle` in as
    // CK_INVALID_HANDLE.
    if (rv != CKR_OK || handle == CK_INVALID_HANDLE)
    {
        ShowError(services.Window(), rv != CKR_OK
                                         ? "Error " + ReturnCodeText(rv) + " occured while creating certificate"
                                         : NoObjectHandleText("C_CreateObject"));
        return false;
    }
    return true;
}

void KeyCertificateCommands::OnMakeCertificateRequest()
{
    KeyFacts key;
    if (!SelectedKey(true, key))
        return;
    wxWindow* parent = services.Window();

    // What the module can sign with is said before the dialog opens.
    const std::vector<CK_MECHANISM_TYPE> signing = SigningMechanisms(key.session);
    // Tries the 3 hashes with both paddings, 6 combinations at most, and stops choosing after the
    // first that works. The plan found here is thrown away; only its existence matters, so that
    // the user does not fill in a dialog for a key that cannot sign.
    bool anyPlan = false;
    for (SignatureHash hash : allHashes)
        for (RsaPadding padding : {RsaPadding::Pkcs1, RsaPadding::Pss})
        {
            SignPlan plan;
            anyPlan = anyPlan || ChooseSignPlan(key.algorithm, hash, padding, signing, plan);
        }
    if (!anyPlan)
    {
        ShowError(parent, wxString("The module offers no mechanism to sign with this ") +
                              AlgorithmName(key.algorithm) + " key: it would need " +
                              NeededMechanismsText(key.algorithm));
        return;
    }

    RequestChoices choices;
    {
        // The label is not NUL-terminated, so its size is passed. Bytes that are not valid UTF-8
        // convert to an empty string, and the dialog's title text then leaves out the parentheses.
        wxString label = wxString::FromUTF8(reinterpret_cast<const char*>(key.label.data()), key.label.size());
        CertificateRequestDialog dialog(parent, key.algorithm,
                                        wxString::Format("%s key %s", AlgorithmName(key.algorithm), Hex8(key.handle)) +
                                            (label.empty() ? wxString() : " (" + label + ")"));
        if (CurrentPrompts().RunDialog(dialog) != wxID_OK)
            return;
        wxString problem;
        if (!dialog.Read(choices, problem))
        {
            ShowWarning(parent, problem);
            return;
        }
    }
    SignPlan plan;
    // The earlier test proved only that some combination works. The one chosen may still be
    // missing, for instance PSS on a module that offers only PKCS#1 v1.5, so the choice is checked
    // again.
    if (!ChooseSignPlan(key.algorithm, choices.hash, choices.padding, signing, plan))
    {
        ShowError(parent, "The module offers no mechanism for the chosen hash and padding with this key");
        return;
    }

    std::vector<CK_BYTE> serial;
    if (choices.selfSigned)
    {
        // A positive serial number of 16 random bytes from the module.
        serial.assign(16, 0);
        const CK_RV rv = services.Cryptoki().C_GenerateRandom(key.session, serial.data(), serial.size());
        if (rv != CKR_OK)
        {
            ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while getting random bytes for the serial number");
            return;
        }
        // Clearing the top bit keeps the number positive as a DER integer, and a zero first byte
        // is replaced so that the length stays 16 bytes. For example 0x9c becomes 0x1c, while 0x80
        // becomes 0x00 and then 0x01.
        serial[0] &= 0x7f;
        if (serial[0] == 0)
            serial[0] = 0x01;
    }

    SignedObjectBuilder builder;
    std::vector<CK_BYTE> tbs;
    std::string problem;
    // `builder` carries the unfinished object from Prepare to Finish, so both calls must be made
    // on the same instance with the signature over this `tbs` in between. For a request `serial`
    // is empty.
    if (!builder.Prepare(key.publicKey.get(), choices, serial, tbs, problem))
    {
        ShowError(parent, Text(problem));
        return;
    }
    const std::vector<CK_BYTE> input = SignInput(plan, choices.hash, tbs);
    std::vector<CK_BYTE> signature;
    if (input.empty() || !Sign(key, plan, input, signature))
        return;
    std::vector<CK_BYTE> der;
    if (!builder.Finish(signature, der, problem))
    {
        ShowError(parent, Text(problem));
        return;
    }

    wxString stored;
    // Storing comes before the file dialog and is independent of it. If it fails, StoreCertificate
    // has told the user, `stored` stays empty and the certificate can still be saved to a file.
    if (choices.selfSigned && choices.store)
    {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        if (StoreCertificate(key, builder.Certificate(), handle))
            stored = "The certificate was stored on the token with the key's CKA_ID and label (handle " +
                     Hex8(handle) + ").\n";
    }

    const bool pem = choices.format == ExportFormat::Pem;
    FileRequest request;
    request.message = choices.selfSigned ? "Save the certificate to" : "Save the certificate request to";
    request.defaultFile = choices.selfSigned ? (pem ? "certificate.pem" : "certificate.der")
                                             : (pem ? "request.csr" : "request.der");
    request.wildcard = pem ? "PEM files (*.pem;*.csr)|*.pem;*.csr|All files (*)|*" : "DER files (*.der)|*.der|All files (*)|*";
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    wxString path;
    if (!CurrentPrompts().ChooseFile(parent, request, path))
    {
        // Cancelling the file dialog does not undo the storing, so the user still learns that the
        // certificate is on the token. With nothing stored the command ends silently.
        if (!stored.empty())
            ShowInformation(parent, stored);
        return;
    }
    const std::vector<CK_BYTE> file = SignedObjectFileBytes(der, choices.selfSigned, choices.format);
    if (!WriteWholeFile(path, file.data(), file.size()))
    {
        ShowError(parent, "The file " + path + " could not be written");
        return;
    }
    ShowInformation(parent, stored + (choices.selfSigned ? "The certificate was saved in " : "The certificate request was saved in ") + path);
}

void KeyCertificateCommands::OnImportCertificateForKey()
{
    KeyFacts key;
    // A public key is accepted here as well, because nothing is signed: only the identifier, the
    // label and the public half are needed.
    if (!SelectedKey(false, key))
        return;
    wxWindow* parent = services.Window();
    FileRequest request;
    request.message = "Choose the certificate of the key";
    request.wildcard = CertificateImport::kDialogWildcard;
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    wxString path;
    if (!CurrentPrompts().ChooseFile(parent, request, path))
        return;
    SecureBytes content;
    const FileReadResult read = ReadWholeFile(path, content);
    // This result has its own message because the path exists but is not a regular file; the
    // remaining failures share one text.
    if (read == FileReadResult::NotRegular)
    {
        ShowWarning(parent, NotRegularFileText(path));
        return;
    }
    if (read != FileReadResult::Ok)
    {
        ShowWarning(parent, "The file " + path + " could not be read");
        return;
    }
    CertificateFileValue value = CertificateValueFromFile(content.data(), content.size());
    if (!value.certificate)
    {
        ShowError(parent, "The file " + path + " holds no X.509 certificate (DER, PEM or Base64)");
        return;
    }
    // Without this comparison a certificate of another key could be stored under this key's
    // CKA_ID, and applications would then pair the two wrongly.
    if (!CertificateMatchesKey(value.certificate.get(), key.publicKey.get()))
    {
        ShowError(parent, "The certificate's public key is not this key's public key: the certificate was not stored");
        return;
    }
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (StoreCertificate(key, value.certificate.get(), handle))
        ShowInformation(parent, "The certificate was stored on the token with the key's CKA_ID and label (handle " +
                                    Hex8(handle) + ")");
}
