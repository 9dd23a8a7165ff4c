// The application object: locale, OpenSSL, image handlers, the settings store,
// the main window at its stored position; `keystead [--initialize] [MODULE]`
// loads (and initializes) MODULE at start as the Module menu would.
#include "creation/CryptoProviders.h"
#include "cryptoki/ModuleThread.h"
#include "module/ModuleHost.h"
#include "ui/MyFrame.h"
#include "ui/Resources.h"
#include "ui/Settings.h"

#include <openssl/crypto.h>
#include <cstdio>
#include <cstdlib>
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>

class MyApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    wxLocale locale;
    wxConfigBase* settings = nullptr;
    wxString startModule;
    bool startInitialize = false;
};

wxIMPLEMENT_APP(MyApp);

void MyApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    parser.AddSwitch("i", "initialize", "initialize MODULE after loading it");
    parser.AddParam("MODULE", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
}

bool MyApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (parser.GetParamCount() > 0)
        startModule = parser.GetParam(0);
    startInitialize = parser.Found("i");
    return wxApp::OnCmdLineParsed(parser);
}

bool MyApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;

    {
        wxLogNull quiet; // a language without a catalogue is not an error
        locale.Init(wxLANGUAGE_DEFAULT);
        locale.AddCatalog("app");
    }
    // Informational and verbose records reach the log window; debug and trace do not.
    wxLog::SetLogLevel(wxLOG_Info);

    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    // PKCS#12 files written with RC2 or 3DES need the legacy provider.
    LoadCryptoProviders();
    wxInitAllImageHandlers();

    settings = OpenSettings().release();
    wxConfigBase::Set(settings);
    const wxPoint position = ReadStartPosition(*settings);

    auto* frame = new MyFrame(nullptr, wxID_ANY, wxString(), settings, position, wxDefaultSize);
    frame->SetIcon(ApplicationIcon());
    SetTopWindow(frame);
    frame->SetTitle(MyFrame::ApplicationTitle());
    frame->Show(true);

    if (!startModule.empty())
    {
        frame->Module().Load(startModule);
        if (startInitialize && frame->Module().IsLoaded())
            frame->Module().Initialize(nullptr);
    }
    return true;
}

int MyApp::OnExit()
{
    // The main window wrote its position; put the store on disk unless it was
    // found unreadable. The toolkit deletes the store after this.
    if (settings)
        SaveSettings(*settings);
    // A module abandoned in a call still runs it on a thread of its own: the
    // process ends here, without running the library's teardown under it.
    if (ModuleThread::AnyAbandoned())
    {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return wxApp::OnExit();
}
