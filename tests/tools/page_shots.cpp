// Pictures of every page of the main window at its starting size, in each state
// that the pages' own check boxes give, for the README and for looking at the
// layout: `keystead_page_shots OUTDIR [MODULE USER_PIN]` under an X display with
// ImageMagick. With a module whose first token takes the PIN, also the EC Key
// Pair page after a P-256 generation on that token (ec-key-pair.png) and the
// new public key in the object tree (ec-find-all.png), both beside OUTDIR.
#include "creation/CertificatePage.h"
#include "creation/EcKeyPage.h"
#include "creation/Pkcs12Page.h"
#include "creation/SecretKeyPage.h"
#include "common/Ids.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/SessionData.h"
#include "slots/SlotTree.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "objects/ObjectsPage.h"
#include "ui/MyFrame.h"
#include "common/Prompts.h"

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Settle()
{
    // 20 rounds of 25 ms, at least half a second, let the layout and the painting finish before a
    // picture.
    for (int i = 0; i < 20; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(25);
    }
}

// Acts like a user's click. SetValue changes the box without sending an event, so the event is
// sent by hand to run the handlers that react to the box.
void Tick(wxCheckBox* check, bool value)
{
    check->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, check->GetId());
    event.SetEventObject(check);
    event.SetInt(value);
    check->ProcessWindowEvent(event);
}

// Answers every question with Yes and shows no message box.
class QuietPrompts : public Prompts
{
public:
    void Message(wxWindow*, const wxString& text, const wxString&, long) override
    {
        std::printf("%s\n", text.utf8_string().c_str());
    }
    bool AskYesNo(wxWindow*, const wxString&, const wxString&, long) override { return true; }
    int AskYesNoCancel(wxWindow*, const wxString&, const wxString&, long) override { return wxID_YES; }
    bool AskPassword(wxWindow*, const wxString&, const wxString&, wxString&) override { return false; }
    bool ChooseFile(wxWindow*, const FileRequest&, wxString&) override { return false; }
    bool ChooseDirectory(wxWindow*, const wxString&, const wxString&, wxString&) override { return false; }
    int RunDialog(wxDialog&) override { return wxID_CANCEL; }
};

// Sends the button's event to the control with this id, or to the frame if no such control exists.
// A command event climbs from the control to its parents, so a handler on the page or on the frame
// can get it. The handler has run when Press returns.
void Press(wxWindow* frame, int id)
{
    wxCommandEvent event(wxEVT_BUTTON, id);
    wxWindow* control = frame->FindWindow(id);
    event.SetEventObject(control ? control : frame);
    (control ? control : frame)->ProcessWindowEvent(event);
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
        // The base OnInit isn't called, so its parser doesn't reject the extra parameters.
        outDir = argv[1].ToStdString();
        wxInitAllImageHandlers();
        frame = new MyFrame(nullptr, wxID_ANY, MyFrame::ApplicationTitle(), nullptr, wxPoint(0, 0));
        frame->Show();
        Settle();
        // Page numbers start at 0 and are padded to two digits: page 6 becomes page-06.png. This
        // pass comes before any box is ticked, so it shows the starting state.
        for (int page = 0; page < PAGE_COUNT; ++page)
        {
            frame->Services().ShowPage(page);
            Settle();
            Shoot(wxString::Format("page-%02d", page));
        }
        frame->Services().ShowPage(PAGE_PKCS12);
        // The three boxes stay ticked together, and one picture shows all the groups they open.
        Tick(frame->Pages().pkcs12Page->createPublicKeyCheck, true);
        Tick(frame->Pages().pkcs12Page->setPublicAuthCheck, true);
        Tick(frame->Pages().pkcs12Page->setPrivateAuthCheck, true);
        Settle();
        Shoot("page-06-all-groups");
        frame->Services().ShowPage(PAGE_CERTIFICATE);
        Tick(frame->Pages().certificatePage->loadFromFileCheck, true);
        Settle();
        Shoot("page-07-from-file");
        frame->Services().ShowPage(PAGE_SECRET_KEY);
        // Both rows are requested by their label text, which must match the labels on the page.
        frame->Pages().secretKeyPage->ShowRow("Key Byte Length :", true);
        frame->Pages().secretKeyPage->ShowRow("CKA_VALUE_LEN :", true);
        Settle();
        Shoot("page-05-all-rows");
        // The program name counts too, so OUTDIR MODULE USER_PIN gives argc 4. With a module but
        // no PIN this part is skipped.
        if (argc >= 4)
            ShootEcKeyPair(argv[2], argv[3]);
        delete frame;
        // All pictures are taken by now, and false keeps the toolkit from starting a main loop.
        return false;
    }

private:
    // Loads the module, opens a R/W session on the first slot that allows one,
    // logs in and generates a P-256 pair on the EC Key Pair page.
    void ShootEcKeyPair(const wxString& module, const wxString& pin)
    {
        // Installed before the module is loaded, so that no message from the steps below can stop
        // the run with a box.
        SetPrompts(std::make_unique<QuietPrompts>());
        // No slot-event thread: nothing changes the slots while the picture is made.
        if (wxMenuItem* item = frame->GetMenuBar()->FindItem(ID_DISABLE_WAIT_THREAD))
        {
            // Check sets the mark without sending an event, so the menu event follows by hand,
            // with the int 1 standing for checked. It has to come before Initialize below to take
            // effect in time.
            item->Check(true);
            wxCommandEvent event(wxEVT_MENU, ID_DISABLE_WAIT_THREAD);
            event.SetEventObject(frame);
            event.SetInt(1);
            frame->ProcessWindowEvent(event);
        }
        frame->Module().Load(module);
        frame->Module().Initialize(nullptr);
        wxTreeCtrl* slots = frame->Slots().Tree();
        wxTreeItemIdValue cookie;
        // Tries slot after slot until the session list has an entry. A slot that yields no session
        // leaves the list empty, and the loop moves on to the next one.
        for (wxTreeItemId node = slots->GetFirstChild(frame->Slots().Root(), cookie);
             node.IsOk() && frame->Sessions().Choice()->IsListEmpty(); node = slots->GetNextChild(frame->Slots().Root(), cookie))
        {
            slots->SelectItem(node);
            Press(frame, ID_OPEN_RW_SESSION);
        }
        // The position in the choice is used below as the index into the open sessions, so both
        // must keep the same order. Without any session there is no selection.
        const int current = frame->Sessions().Choice()->GetSelection();
        if (current == wxNOT_FOUND)
        {
            std::fprintf(stderr, "no session on %s\n", module.utf8_string().c_str());
            return;
        }
        auto* session = frame->Sessions().Open().At(current);
        const wxScopedCharBuffer pinText = pin.utf8_str();
        // C_Login takes a pointer to non-const bytes, so the PIN is copied into a writable string.
        // Its length counts UTF-8 bytes and not characters: an "é" counts as 2.
        std::string pinBytes(pinText.data(), pinText.length());
        // A null session ends the condition before its handle is read.
        if (!session || frame->Module().Cryptoki().C_Login(session->sessionHandle, CKU_USER,
                                                  reinterpret_cast<CK_UTF8CHAR*>(pinBytes.data()),
                                                  pinBytes.size()) != CKR_OK)
        {
            std::fprintf(stderr, "login failed\n");
            return;
        }
        frame->Services().ShowPage(PAGE_EC_KEY_PAIR);
        frame->Pages().ecKeyPage->curveChoice->SetStringSelection("P-256");
        frame->Pages().ecKeyPage->labelText->SetValue("Signing key");
        Press(frame, ID_GENERATE_EC_KEY_PAIR);
        Settle();
        // The name is joined to OUTDIR, so with OUTDIR "shots" the file is
        // shots/../ec-key-pair.png, next to the directory.
        Shoot("../ec-key-pair");

        // Find All, the public key opened at its curve line.
        frame->Services().ShowPage(PAGE_OBJECTS);
        Press(frame, ID_FIND_ALL_OBJECTS);
        wxTreeCtrl* objects = frame->Pages().objectsPage->objectTree;
        // Three nested walks follow, over folders, keys and the lines of each key. Each level has
        // its own cookie so that the inner walks don't disturb the outer ones.
        wxTreeItemIdValue folderCookie;
        for (wxTreeItemId folder = objects->GetFirstChild(objects->GetRootItem(), folderCookie); folder.IsOk();
             folder = objects->GetNextChild(objects->GetRootItem(), folderCookie))
        {
            wxTreeItemIdValue keyCookie;
            for (wxTreeItemId key = objects->GetFirstChild(folder, keyCookie); key.IsOk();
                 key = objects->GetNextChild(folder, keyCookie))
            {
                wxTreeItemIdValue lineCookie;
                // The key wanted has a line starting with ECDSA_PARAMS and a text equal to the
                // public handle shown on the EC page. The second test passes over other EC keys
                // already on the token.
                for (wxTreeItemId line = objects->GetFirstChild(key, lineCookie); line.IsOk();
                     line = objects->GetNextChild(key, lineCookie))
                    if (objects->GetItemText(line).StartsWith("ECDSA_PARAMS") &&
                        objects->GetItemText(key) == frame->Pages().ecKeyPage->publicHandleResult->GetValue())
                    {
                        // Opened first, because the line is a child of the key and can be scrolled
                        // into view only when the key is expanded.
                        objects->Expand(key);
                        objects->SelectItem(line);
                        objects->ScrollTo(line);
                    }
            }
        }
        Settle();
        Shoot("../ec-find-all");
    }

    // The frame's rectangle is read anew for each picture, so a changed size or position is
    // followed. If the command fails, it is printed to standard error and the run goes on with the
    // next picture.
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
