// The application object: locale, OpenSSL, image handlers, the settings store,
// the main window at its stored position; `keystead [--initialize] [MODULE]`
// loads (and initializes) MODULE at start as the Module menu would.
#include "app/CommandLine.h"
#include "common/Prompts.h"
#include "common/Version.h"
#include "creation/CryptoProviders.h"
#include "cryptoki/ModuleThread.h"
#include "module/ModuleHost.h"
#include "selftest/SelfTestCommand.h"
#include "ui/MyFrame.h"
#include "ui/Resources.h"
#include "ui/Settings.h"

#include <openssl/crypto.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>

class MyApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    // What the command line asked for, set before the toolkit starts.
    static CommandLine startLine;

private:
    void LoadStartModule(ModuleHost& module);

    wxLocale locale;
    wxConfigBase* settings = nullptr;
};

CommandLine MyApp::startLine;

wxIMPLEMENT_APP_NO_MAIN(MyApp);

// The command line is read here, before the toolkit initializes GTK: --help,
// --version and a wrong command line answer without a display. The toolkit
// gets the program name only.
int main(int argc, char** argv)
{
    const CommandLine line = ParseCommandLine(argc, argv);
    switch (line.action)
    {
    case CommandLine::Action::Help:
        std::cout << CommandLineUsage();
        return 0;
    case CommandLine::Action::Version:
        std::cout << "Keystead " KEYSTEAD_VERSION "\n";
        return 0;
    case CommandLine::Action::SelfTest:
        // Runs without the toolkit's window, so without a display.
        return RunSelfTestCommand({line.module, line.slot, line.pinFile, line.report}, std::cout, std::cerr);
    case CommandLine::Action::Error:
        std::cerr << "keystead: " << line.error << "\n" << CommandLineUsage();
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    MyApp::startLine = line;
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}

namespace {

// While the start module loads: every warning and error box is also written
// to standard error, for a user who started the program from a shell or a
// script. The boxes themselves are shown as usual.
class StandardErrorEcho : public Prompts
{
public:
    void SetShown(std::unique_ptr<Prompts> prompts) { shown = std::move(prompts); }
    std::unique_ptr<Prompts> Release() { return std::move(shown); }

    void Message(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override
    {
        if (iconStyle & (wxICON_ERROR | wxICON_WARNING))
            std::cerr << "keystead: " << text.utf8_string() << std::endl;
        shown->Message(parent, text, caption, iconStyle);
    }
    bool AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override
    {
        return shown->AskYesNo(parent, text, caption, iconStyle);
    }
    int AskYesNoCancel(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override
    {
        return shown->AskYesNoCancel(parent, text, caption, iconStyle);
    }
    bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption, wxString& value) override
    {
        return shown->AskPassword(parent, message, caption, value);
    }
    bool ChooseFile(wxWindow* parent, const FileRequest& request, wxString& path) override
    {
        return shown->ChooseFile(parent, request, path);
    }
    bool ChooseDirectory(wxWindow* parent, const wxString& message, const wxString& start, wxString& path) override
    {
        return shown->ChooseDirectory(parent, message, start, path);
    }
    int RunDialog(wxDialog& dialog) override { return shown->RunDialog(dialog); }

private:
    std::unique_ptr<Prompts> shown;
};

} // namespace

void MyApp::LoadStartModule(ModuleHost& module)
{
    auto echo = std::make_unique<StandardErrorEcho>();
    StandardErrorEcho* installed = echo.get();
    installed->SetShown(SetPrompts(std::move(echo)));
    module.Load(wxString(startLine.module.c_str(), *wxConvFileName));
    if (startLine.initialize && module.IsLoaded())
        module.Initialize(nullptr);
    SetPrompts(installed->Release());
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
    frame->SetIcons(ApplicationIcons());
    SetTopWindow(frame);
    frame->SetTitle(MyFrame::ApplicationTitle());
    frame->Show(true);

    if (!startLine.module.empty())
        LoadStartModule(frame->Module());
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
