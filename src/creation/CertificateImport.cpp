/*
 * Creates a certificate object through the chosen session, from a file or from hexadecimal typed
 * into the page. The handler gathers everything into one CertificateFields, turns that into a
 * template, passes it to C_CreateObject and shows the new handle. Input is checked before the
 * module is called, and the first problem ends the command, so nothing is created from input that
 * failed a check. Issuer, subject and serial number come either all from the parsed certificate or
 * all from the typed fields, never mixed.
 */
#include "creation/CertificateImport.h"

#include "creation/CertificatePage.h"
#include "creation/CertificateParsing.h"
#include "creation/CreationTemplates.h"
#include "creation/FieldText.h"
#include "creation/FileBytes.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FrameServices.h"
#include "common/Prompts.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <memory>

const char CertificateImport::kDialogTitle[] = "Choose the certificat file to load";
// Pairs of description and patterns, split by |. The upper-case patterns serve platforms that
// match file names by case.
const char CertificateImport::kDialogWildcard[] =
    "Certificate files (*.crt;*.cer;*.der)|*.crt;*.cer;*.der;*.pem;*.CRT;*.CER;*.DER;*.PEM|All files (*.*)|*";

namespace {

// A typed hexadecimal field checked with its own two messages: odd length is a
// warning, a bad digit an error.
bool TypedHex(wxWindow* parent, const wxString& text, const wxString& name, std::vector<CK_BYTE>& bytes)
{
    // There is no default case: a value added to HexFieldResult needs its own case here, or it
    // would leave the switch and count as success.
    switch (ParseHexField(text, kHexBlanksAndBreaks, bytes))
    {
    case HexFieldResult::Odd:
        ShowWarning(parent, "The " + name + " field must contain even number of hex characters");
        return false;
    case HexFieldResult::BadDigit:
        ShowError(parent, "The " + name + " field contains invalid hex characters");
        return false;
    case HexFieldResult::Ok:
        break;
    }
    return true;
}

} // namespace

void CertificateImport::OnCreateCertificate(wxCommandEvent&)
{
    wxWindow* parent = frame.Window();
    const CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;

    const bool fromFile = page.loadFromFileCheck->GetValue();
    // Matters only together with fromFile; for a typed value the box is read but has no effect.
    const bool construct = page.constructFromValueCheck->GetValue();
    CertificateFields fields;
    fields.inToken = page.inTokenCheck->GetValue();
    // Cleared ahead of the checks, so that an attempt that fails or is cancelled does not leave an
    // earlier object's handle on show.
    page.certHandleResult->Clear();

    fields.label = Utf8Bytes(page.labelText->GetValue());
    // Not done through TypedHex, because here a bad digit is a warning too, with its own wording.
    // Coming before the file dialog, it reports a mistyped ID before the user has to pick a file.
    switch (ParseHexField(page.idText->GetValue(), kHexBlanksAndBreaks, fields.id))
    {
    case HexFieldResult::Odd:
        ShowWarning(parent, "The CKA_ID field must contain even number of hexadecimal characters");
        return;
    case HexFieldResult::BadDigit:
        ShowWarning(parent, "The CKA_ID field contains invalid hexadecimal character(s)");
        return;
    case HexFieldResult::Ok:
        break;
    }

    // Stays false for a typed value and for a file loaded without construct; the typed issuer,
    // subject and serial are then used.
    bool attributesFromValue = false;
    if (fromFile)
    {
        FileRequest request;
        request.message = kDialogTitle;
        request.wildcard = kDialogWildcard;
        // wxFD_CHANGE_DIR makes the chosen file's directory the program's working directory, which
        // affects relative paths used later.
        request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR;
        wxString path;
        if (!CurrentPrompts().ChooseFile(parent, request, path))
            return;

        CertificateFileValue fileValue;
        {
            // Held by pointer so that each failure can end the busy cursor before its message box
            // opens; on success it ends with the block.
            std::unique_ptr<BusyCursor> busy = std::make_unique<BusyCursor>();
            SecureBytes content;
            const FileReadResult read = ReadWholeFile(path, content);
            // Tested before the general failure below, which would otherwise catch it and hide the
            // more exact message.
            if (read == FileReadResult::NotRegular)
            {
                busy.reset();
                ShowWarning(parent, NotRegularFileText(path));
                return;
            }
            if (read != FileReadResult::Ok)
            {
                busy.reset();
                ShowWarning(parent, "Failed to open certificate file for reading");
                return;
            }
            // An empty file reads as Ok, so it has to be caught here, before its content is
            // parsed.
            if (content.empty())
            {
                busy.reset();
                ShowWarning(parent, "The certficate file is empty");
                return;
            }
            fileValue = CertificateValueFromFile(content.data(), content.size());
        }
        fields.value = std::move(fileValue.value);

        // Whether the content parsed as a certificate is checked only in this branch; without
        // construct, the value goes on to the module as it is.
        if (construct)
        {
            if (!fileValue.certificate)
            {
                ShowError(parent, "Failed to parse the given certificate file. It contains invalid content");
                return;
            }
            // Borrowed from fileValue, so it must not be used after the reset below.
            const X509* certificate = fileValue.certificate.get();
            if (EncodeIssuer(certificate, fields.issuer) == PartEncoding::Failed)
            {
                ShowError(parent, "Failed to retreive the CKA_ISSUER value from certificate");
                return;
            }
            if (EncodeSubject(certificate, fields.subject) == PartEncoding::Failed)
            {
                ShowError(parent, "Failed to retreive the CKA_SUBJECT value from certificate");
                return;
            }
            if (EncodeSerialNumber(certificate, fields.serial) == PartEncoding::Failed)
            {
                ShowError(parent, "Failed to retreive serial number from the certificate");
                return;
            }
            // Set only once all three parts are encoded; it keeps the typed fields from
            // overwriting them.
            attributesFromValue = true;
        }
        // The certificate is released before the object is created.
        fileValue.certificate.reset();
    }
    else if (!TypedHex(parent, page.valueText->GetValue(), "value", fields.value))
    {
        return;
    }

    if (!attributesFromValue)
    {
        // The || stops at the first bad field, so the user gets one message at a time: with both
        // Issuer and Serial wrong, only Issuer is reported.
        if (!TypedHex(parent, page.issuerText->GetValue(), "Issuer", fields.issuer) ||
            !TypedHex(parent, page.subjectText->GetValue(), "Subject", fields.subject) ||
            !TypedHex(parent, page.serialText->GetValue(), "Serial", fields.serial))
            return;
    }

    // The template and fields both live to the end of the method, so the bytes that the attributes
    // point to last through the call.
    OwnedTemplate attributes = CertificateTemplate(fields);
    // Preset to the invalid handle so that a module that answers CKR_OK without storing a handle
    // is noticed below.
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    CK_RV rv;
    {
        // The block ends the busy cursor before any message box or result is shown.
        BusyCursor busy;
        rv = frame.Cryptoki().C_CreateObject(session->sessionHandle, attributes.data(), attributes.size(), &handle);
    }
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while creating certificate");
        return;
    }
    if (handle == CK_INVALID_HANDLE)
    {
        ShowError(parent, NoObjectHandleText("C_CreateObject"));
        return;
    }
    page.certHandleResult->SetValue(Hex8(handle));
}
