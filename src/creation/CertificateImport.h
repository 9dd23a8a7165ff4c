// The Certificate Import page's command: creates an X.509 certificate object from
// a file (DER, PEM or Base64) or from typed hexadecimal.
#pragma once

class CertificatePage;
class FrameServices;
class wxCommandEvent;

class CertificateImport
{
public:
    CertificateImport(FrameServices& frame, CertificatePage& page) : frame(frame), page(page) {}

    // "Create".
    void OnCreateCertificate(wxCommandEvent& event);

    // Title and patterns of the file dialog. GTK matches patterns by case and the
    // usual Linux name of a PEM file is *.pem, so the patterns are wider than the text.
    static const char kDialogTitle[];
    static const char kDialogWildcard[];

private:
    FrameServices& frame;
    CertificatePage& page;
};
