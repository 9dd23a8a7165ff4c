// The Pfx/Pkcs#12 Import page's commands: choosing the file, and importing its
// private key, optionally its public key, and its certificate, with the offer to
// delete the keys again when a later object cannot be created.
#pragma once

#include "creation/CreationTemplates.h"
#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

class FrameServices;
class Pkcs12Page;
class wxCommandEvent;

class Pkcs12Import
{
public:
    Pkcs12Import(FrameServices& frame, Pkcs12Page& page) : frame(frame), page(page) {}

    // "Choose file".
    void OnChoosePkcs12File(wxCommandEvent& event);
    // "Import".
    void OnImportPkcs12(wxCommandEvent& event);

    static const char kDialogTitle[];
    // GTK matches by case and "*.*" misses names without a dot: the patterns are
    // wider than the texts.
    static const char kDialogWildcard[];

private:
    struct KeyHandles
    {
        CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    };

    // The PEM or DER private key file in `content`, with its certificate file
    // when the user chooses one.
    void ImportKeyFile(CK_SESSION_HANDLE session, SecureBytes& content);
    // The keys and (when there is one) the certificate, with the rollback questions.
    void CreateObjects(CK_SESSION_HANDLE session, const Pkcs12Contents& contents);
    // Create the private key and, when "Create public key" is checked, the public
    // key. Returns CKR_OK when the import may go on with the certificate.
    CK_RV CreateRsaKeyObjects(CK_SESSION_HANDLE session, const Pkcs12Contents& contents, const Pkcs12Shared& shared,
                              KeyHandles& handles);
    CK_RV CreateEcKeyObjects(CK_SESSION_HANDLE session, const Pkcs12Contents& contents, const Pkcs12Shared& shared,
                             KeyHandles& handles);
    // keyKind ("RSA" or "EC") names the keys in the failure texts.
    CK_RV CreateKeyObjects(CK_SESSION_HANDLE session, const char* keyKind, OwnedTemplate& privateKey,
                           OwnedTemplate* publicKey, KeyHandles& handles);
    // C_CreateObject; a refusal, or success without a handle, returns a code other
    // than CKR_OK with `failure` saying what happened, to be followed by " while creating ...".
    CK_RV CreateObject(CK_SESSION_HANDLE session, OwnedTemplate& attributes, CK_OBJECT_HANDLE& handle,
                       wxString& failure);
    // Destroys the object and clears its handle, only when the module agreed.
    // A zero handle is left alone.
    void Destroy(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle);

    PrivateKeyFlags ReadPrivateFlags() const;
    PublicKeyFlags ReadPublicFlags() const;

    FrameServices& frame;
    Pkcs12Page& page;
};
