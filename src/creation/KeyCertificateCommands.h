// Commands on a key of the object tree that lead to its certificate: a
// certificate request or a self-signed certificate signed by the module with
// the private key, and the import of a certificate file for the key. They are
// reached from the Objects menu and the key node's context menu.
#pragma once

#include "creation/CertificateRequest.h"

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

class CObjectsListItemData;
class FrameServices;
class wxEvtHandler;
class wxTreeCtrl;

class KeyCertificateCommands
{
public:
    KeyCertificateCommands(FrameServices& services, wxTreeCtrl* tree) : services(services), tree(tree) {}

    // Binds the commands as they reach `handler` (the main window).
    void Connect(wxEvtHandler& handler);

    void OnMakeCertificateRequest();
    void OnImportCertificateForKey();

    // What a key node gives: its session and handle, attributes and public half.
    struct KeyFacts
    {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        KeyAlgorithm algorithm = KeyAlgorithm::Other;
        std::vector<CK_BYTE> id;
        std::vector<CK_BYTE> label;
        PkeyPtr publicKey;
    };

private:
    // The selected key node's facts, public half included; false after telling
    // the user why.
    bool SelectedKey(bool privateOnly, KeyFacts& key);
    // Finds the public half: the key's own attributes, else the public key with
    // the same CKA_ID and type.
    bool ReadPublicHalf(KeyFacts& key, std::string& problem);
    // The module's signing mechanisms on the key's slot.
    std::vector<CK_MECHANISM_TYPE> SigningMechanisms(CK_SESSION_HANDLE session);
    // C_SignInit (with the context login the key asks for) and C_Sign.
    bool Sign(const KeyFacts& key, const SignPlan& plan, const std::vector<CK_BYTE>& input,
              std::vector<CK_BYTE>& signature);
    // Creates the certificate object with the key's CKA_ID and label.
    bool StoreCertificate(const KeyFacts& key, const X509* certificate, CK_OBJECT_HANDLE& handle);

    FrameServices& services;
    wxTreeCtrl* tree;
};
