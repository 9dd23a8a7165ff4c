// Pictures of every page of the main window at its starting size, in each state
// that the pages' own check boxes give, for the README and for looking at the
// layout: `keystead_page_shots OUTDIR` under an X display with ImageMagick.
#include "creation/CertificatePage.h"
#include "creation/Pkcs12Page.h"
#include "creation/SecretKeyPage.h"
#include "ui/Ids.h"
#include "ui/MyFrame.h"

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Settle()
{
    for (int i = 0; i < 20; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(25);
    }
}

void Tick(wxCheckBox* check, bool value)
{
    check->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, check->GetId());
    event.SetEventObject(check);
    event.SetInt(value);
    check->ProcessWindowEvent(event);
}

class PageShots : public wxApp
{
public:
    bool OnInit() override
    {
        if (argc < 2)
        {
            std::fprintf(stderr, "usage: keystead_page_shots OUTDIR\n");
            return false;
        }
        outDir = argv[1].ToStdString();
        wxInitAllImageHandlers();
        frame = new MyFrame(nullptr, wxID_ANY, MyFrame::ApplicationTitle(), nullptr, wxPoint(0, 0));
        frame->Show();
        Settle();
        for (int page = 0; page < PAGE_COUNT; ++page)
        {
            frame->ShowPage(page);
            Settle();
            Shoot(wxString::Format("page-%02d", page));
        }
        frame->ShowPage(PAGE_PKCS12);
        Tick(frame->pkcs12Page->createPublicKeyCheck, true);
        Tick(frame->pkcs12Page->setPublicAuthCheck, true);
        Tick(frame->pkcs12Page->setPrivateAuthCheck, true);
        Settle();
        Shoot("page-06-all-groups");
        frame->ShowPage(PAGE_CERTIFICATE);
        Tick(frame->certificatePage->loadFromFileCheck, true);
        Settle();
        Shoot("page-07-from-file");
        frame->ShowPage(PAGE_SECRET_KEY);
        frame->secretKeyPage->ShowRow("Key Byte Length :", true);
        frame->secretKeyPage->ShowRow("CKA_VALUE_LEN :", true);
        Settle();
        Shoot("page-05-all-rows");
        delete frame;
        return false;
    }

private:
    void Shoot(const wxString& name)
    {
        const wxRect r = frame->GetScreenRect();
        const std::string file = outDir + "/" + name.ToStdString() + ".png";
        const std::string command = "import -window root -crop " + std::to_string(r.width) + "x" +
                                    std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                                    std::to_string(r.y) + " +repage '" + file + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
        else
            std::printf("%s\n", file.c_str());
    }

    std::string outDir;
    MyFrame* frame = nullptr;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(PageShots);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
