// Pictures of the object tree's context menu (export and URI commands), the
// certificate request dialog, the
// slot tree's token menu and the Module menu's registered modules, for the
// README: `keystead_feature_shots OUTDIR` under an X display with ImageMagick,
// SOFTHSM2_CONF naming a configuration with an initialized token whose user
// PIN is 123456 (scripts/screenshot prepares one).
#include "creation/CertificateRequestDialog.h"
#include "cryptoki/CryptokiObject.h"
#include "objects/ObjectExportCommands.h"
#include "sessions/SessionData.h"
#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "objects/ObjectsPage.h"
#include "ui/MyFrame.h"
#include "ui/TreeCommands.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Set at the end of OnInit and read by main. Each early return leaves it false, which gives exit
// code 1.
bool succeeded = false;

void Settle()
{
    // At least half a second in all (20 times 25 ms), so that windows, menus and tree changes are
    // on the screen before a picture is taken.
    for (int i = 0; i < 20; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(25);
    }
}

// A self-signed certificate of a fresh key, DER encoded, with its subject.
void MakeCertificate(std::vector<CK_BYTE>& der, std::vector<CK_BYTE>& subject)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // The validity runs from now for 365 * 24 * 3600 = 31,536,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Keystead Demo"), -1,
                               -1, 0);
    // The issuer equals the subject, as a self-signed certificate needs. The signature covers all
    // the fields set above it, so signing has to stay the last change.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    unsigned char* out = nullptr;
    // With a null pointer i2d_X509 allocates the buffer itself, and the caller frees it with
    // OPENSSL_free.
    int length = i2d_X509(cert, &out);
    der.assign(out, out + length);
    OPENSSL_free(out);
    // Back to null so that the next call allocates again. A non-null pointer would be taken as a
    // buffer to write into.
    out = nullptr;
    // The name still belongs to the certificate, so it must be encoded before X509_free.
    length = i2d_X509_NAME(name, &out);
    subject.assign(out, out + length);
    OPENSSL_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// Does all its work in OnInit, which then returns false so that no main loop starts. Events are
// handled only in Settle and in the loop of an open popup menu.
class FeatureShots : public wxApp
{
public:
    bool OnInit() override
    {
        // The base OnInit isn't called here, so its command line parser never sees OUTDIR.
        if (argc < 2)
        {
            std::fprintf(stderr, "usage: keystead_feature_shots OUTDIR\n");
            return false;
        }
        outDir = argv[1].ToStdString();
        wxInitAllImageHandlers();
        // Bound once for the whole run. The handler runs whatever action After stored last.
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (pending)
                pending();
        });
        frame = new MyFrame(nullptr, wxID_ANY, MyFrame::ApplicationTitle(), nullptr, wxPoint(0, 0));
        frame->Show();
        Settle();
        if (!PrepareToken())
        {
            std::fprintf(stderr, "the token could not be prepared\n");
            delete frame;
            return false;
        }

        // The certificate's context menu, then a public key's.
        frame->Services().ShowPage(PAGE_OBJECTS);
        wxTreeCtrl* objects = frame->Pages().objectsPage->objectTree;
        wxTreeItemIdValue cookie;
        // The folders are found by position under the root: certificates first, public keys
        // second, private keys third. A change of that order in the tree would put the wrong menus
        // in the pictures.
        const wxTreeItemId certificates = objects->GetFirstChild(objects->GetRootItem(), cookie);
        const wxTreeItemId publicKeys = objects->GetNextChild(objects->GetRootItem(), cookie);
        // The walk over the root's folders is finished here, so its cookie can be used again for
        // the children.
        const wxTreeItemId certificate = objects->GetFirstChild(certificates, cookie);
        objects->Expand(certificates);
        objects->Expand(publicKeys);
        objects->SelectItem(certificate);
        Settle();
        PopupAndShoot(objects, frame->ObjectExport().ContextMenu(certificate), certificate, "export-certificate-menu");
        const wxTreeItemId publicKey = objects->GetFirstChild(publicKeys, cookie);
        // Closing the folder above moves the public key up, which leaves more room for its menu.
        objects->Collapse(certificates);
        objects->SelectItem(publicKey);
        Settle();
        PopupAndShoot(objects, frame->ObjectExport().ContextMenu(publicKey), publicKey, "export-public-key-menu");

        // A private key's menu: the certificate request and import commands.
        wxTreeItemIdValue folderCookie;
        // These two calls only move the cookie past the certificates and the public keys, so that
        // the next one returns the third folder.
        objects->GetFirstChild(objects->GetRootItem(), folderCookie);
        objects->GetNextChild(objects->GetRootItem(), folderCookie);
        const wxTreeItemId privateKeys = objects->GetNextChild(objects->GetRootItem(), folderCookie);
        const wxTreeItemId privateKey = objects->GetFirstChild(privateKeys, cookie);
        objects->Collapse(publicKeys);
        objects->Expand(privateKeys);
        objects->SelectItem(privateKey);
        Settle();
        PopupAndShoot(objects, frame->ObjectExport().ContextMenu(privateKey), privateKey, "key-certificate-menu");

        // The certificate request dialog of the demo's RSA key over the window.
        ShootRequestDialog();

        // The token node's menu in the slot tree.
        frame->Services().ShowPage(PAGE_SLOTS);
        wxTreeCtrl* slots = frame->Slots().Tree();
        // Takes the first child of the demo slot that IsTokenNode accepts. PrepareToken must have
        // set demoSlot before.
        wxTreeItemId token = slots->GetFirstChild(demoSlot, cookie);
        while (token.IsOk() && !frame->TreeCopy().IsTokenNode(token))
            token = slots->GetNextChild(demoSlot, cookie);
        slots->SelectItem(token);
        Settle();
        PopupAndShoot(slots, frame->TreeCopy().SlotContextMenu(token), token, "token-uri-menu");

        // The Module menu opened by the pointer, the last item's submenu by the keys.
        ShootModuleMenu();
        delete frame;
        // A failed picture doesn't stop the run, but one is enough to make the exit code 1.
        succeeded = !shotFailed;
        return false;
    }

private:
    // Fills the token and the object tree for the pictures: it logs in, generates an RSA pair,
    // stores a certificate and runs the find command. CKA_TOKEN makes these objects outlast the
    // session, so another run on the same token adds a further set. Returns false at the first
    // step that fails.
    bool PrepareToken()
    {
        frame->Module().Load("/usr/lib/softhsm/libsofthsm2.so");
        if (!frame->Module().IsLoaded())
            return false;
        frame->Module().Initialize(nullptr);
        // The slot whose token is the demo token (SoftHSM2 adds a free slot).
        wxTreeItemIdValue cookie;
        wxTreeItemId slot = frame->Slots().Tree()->GetFirstChild(frame->Slots().Root(), cookie);
        for (; slot.IsOk(); slot = frame->Slots().Tree()->GetNextChild(frame->Slots().Root(), cookie))
        {
            // The inner walk has its own cookie, as sharing one would upset the walk over the
            // slots.
            wxTreeItemIdValue lines;
            for (wxTreeItemId line = frame->Slots().Tree()->GetFirstChild(slot, lines); line.IsOk();
                 line = frame->Slots().Tree()->GetNextChild(slot, lines))
                if (frame->Slots().Tree()->GetItemText(line) == "Token : Keystead Demo")
                    demoSlot = slot;
        }
        if (!demoSlot.IsOk())
            return false;
        frame->Slots().Tree()->SelectItem(demoSlot);
        frame->Sessions().OpenSession(true);
        CSessionsListItemData* data = frame->Sessions().CurrentSessionData();
        if (!data)
            return false;
        const CK_SESSION_HANDLE session = data->sessionHandle;
        CCryptoki& p11 = frame->Module().Cryptoki();
        CK_UTF8CHAR pin[] = "123456";
        if (p11.C_Login(session, CKU_USER, pin, 6) != CKR_OK)
            return false;

        CK_BBOOL yes = CK_TRUE;
        // The pair and the certificate get the same CKA_ID, the value by which PKCS #11
        // applications match a certificate to its key.
        CK_BYTE id[] = {0x01};
        char rsaLabel[] = "Demo RSA";
        CK_ULONG bits = 2048;
        // A big-endian number: 0x010001 is 65537.
        CK_BYTE exponent[] = {0x01, 0x00, 0x01};
        CK_MECHANISM rsa = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        // Label lengths leave out the terminating zero: "Demo RSA" has a sizeof of 9 and is stored
        // with 8 bytes. The attribute counts 5 and 4 in the call below must follow any change to
        // these two arrays.
        CK_ATTRIBUTE rsaPublic[] = {{CKA_TOKEN, &yes, 1},
                                    {CKA_MODULUS_BITS, &bits, sizeof bits},
                                    {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                                    {CKA_LABEL, rsaLabel, sizeof rsaLabel - 1},
                                    {CKA_ID, id, sizeof id}};
        CK_ATTRIBUTE rsaPrivate[] = {{CKA_TOKEN, &yes, 1}, {CKA_LABEL, rsaLabel, sizeof rsaLabel - 1},
                                     {CKA_ID, id, sizeof id}, {CKA_SIGN, &yes, 1}};
        CK_OBJECT_HANDLE pub, priv;
        if (p11.C_GenerateKeyPair(session, &rsa, rsaPublic, 5, rsaPrivate, 4, &pub, &priv) != CKR_OK)
            return false;

        std::vector<CK_BYTE> der, subject;
        MakeCertificate(der, subject);
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        char certificateLabel[] = "Demo certificate";
        // The subject is passed besides the DER value because PKCS #11 requires CKA_SUBJECT for an
        // X.509 certificate object and leaves it to the application to supply it. The count 7
        // below belongs to this array.
        CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_TOKEN, &yes, 1},
                                      {CKA_LABEL, certificateLabel, sizeof certificateLabel - 1},
                                      {CKA_ID, id, sizeof id},
                                      {CKA_SUBJECT, subject.data(), static_cast<CK_ULONG>(subject.size())},
                                      {CKA_VALUE, der.data(), static_cast<CK_ULONG>(der.size())}};
        CK_OBJECT_HANDLE created;
        if (p11.C_CreateObject(session, certificate, 7, &created) != CKR_OK)
            return false;

        // Sent after the objects exist, so that the tree the caller walks contains them.
        wxCommandEvent findAll(wxEVT_MENU, ID_MENU_FIND_ALL);
        frame->ProcessWindowEvent(findAll);
        Settle();
        return true;
    }

    // Shows the menu at the node, takes the picture while it is open, then closes it.
    void PopupAndShoot(wxTreeCtrl* tree, std::unique_ptr<wxMenu> menu, const wxTreeItemId& node, const wxString& name)
    {
        wxRect rect;
        // The last argument asks for the rectangle of the label alone. The menu opens 40 pixels in
        // from its left edge and just below it, so the node stays visible: a label with left 60
        // and bottom 90 puts the menu at (100, 90).
        tree->GetBoundingRect(node, rect, true);
        // PopupMenu returns only once the menu is closed, so the picture has to be scheduled
        // before it. The timer fires in the menu's own event loop after 700 ms, when the menu has
        // been drawn.
        After(700, [this, name] {
            Shoot(name);
            // Closes the menu, which lets PopupMenu below return.
            wxUIActionSimulator().Char(WXK_ESCAPE);
        });
        tree->PopupMenu(menu.get(), rect.GetLeft() + 40, rect.GetBottom());
        Settle();
    }

    void ShootModuleMenu()
    {
        const wxRect bar = frame->GetMenuBar()->GetScreenRect();
        wxUIActionSimulator input;
        // 28 pixels from the bar's left edge, at half its height: a bar at (0, 30) that is 24 high
        // is hit at (28, 42). The result depends on the first menu's title lying there.
        input.MouseMove(bar.x + 28, bar.y + bar.height / 2);
        Settle();
        input.MouseClick();
        Settle();
        // Up from the first item wraps round to the last: the submenu.
        input.Char(WXK_UP);
        Settle();
        input.Char(WXK_RIGHT);
        Settle();
        // A submenu can open with a delay, so it gets another 300 ms before the picture.
        wxMilliSleep(300);
        Settle();
        Shoot("registered-modules-menu", true);
        // The first Escape closes the submenu, the second the menu itself.
        input.Char(WXK_ESCAPE);
        Settle();
        input.Char(WXK_ESCAPE);
        Settle();
    }

    void ShootRequestDialog()
    {
        CertificateRequestDialog dialog(frame, KeyAlgorithm::Rsa, "RSA key 0x00000003 (Demo RSA)");
        dialog.subjectText->SetValue("CN=Alice,O=Example,C=DE");
        dialog.dnsText->SetValue("alice.example.com");
        dialog.emailText->SetValue("alice@example.com");
        dialog.digitalSignatureCheck->SetValue(true);
        // Show and not ShowModal, which would block here until someone closed the dialog.
        dialog.Show();
        Settle();
        wxMilliSleep(300);
        Settle();
        // The smallest rectangle around both windows: a 600x400 frame at (0, 0) and a 600x500
        // dialog at (100, 50) give 700x550 at (0, 0).
        const wxRect r = frame->GetScreenRect().Union(dialog.GetScreenRect());
        ShootRect(r, "certificate-request-dialog");
        dialog.Hide();
        Settle();
    }

    // There is room for one action only. A second call before the timer fires replaces the first
    // action and starts the wait again.
    void After(int milliseconds, std::function<void()> action)
    {
        pending = std::move(action);
        timer.StartOnce(milliseconds);
    }

    // The frame's rectangle, widened to the right for a submenu that opens beside it.
    void Shoot(const wxString& name, bool wide = false)
    {
        wxRect r = frame->GetScreenRect();
        // A frame 600 wide is taken as 720, and one 900 wide stays 900.
        if (wide)
            r.width = std::max(r.width, 720);
        ShootRect(r, name);
    }

    // The crop comes from the root window because menus and dialogs are X windows of their own and
    // would be absent from a picture of the frame alone. The +repage option drops the crop's
    // offset from the image.
    void ShootRect(const wxRect& r, const wxString& name)
    {
        const std::string file = outDir + "/" + name.ToStdString() + ".png";
        const std::string command = "import -window root -crop " + std::to_string(r.width) + "x" +
                                    std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                                    std::to_string(r.y) + " +repage '" + file + "'";
        if (std::system(command.c_str()) != 0)
        {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            // Never reset, so a later picture that succeeds can't hide this failure.
            shotFailed = true;
        }
        else
            std::printf("%s\n", file.c_str());
    }

    std::string outDir;
    MyFrame* frame = nullptr;
    // Invalid until PrepareToken finds the demo token, and read again for the token node's menu.
    wxTreeItemId demoSlot;
    bool shotFailed = false;
    wxTimer timer;
    std::function<void()> pending;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(FeatureShots);

int main(int argc, char** argv)
{
    // The return value is left aside: OnInit returns false in every case, so only succeeded tells
    // how the run went.
    wxEntry(argc, argv);
    return succeeded ? 0 : 1;
}
