// Shows the main window with the object tree of the p11-kit trust module's
// token (Find All Objects on a read-only session, the first certificate opened
// and its value selected) for a few seconds, for the README's picture; see
// scripts/screenshot. With "folders", the folders closed but the last (the
// objects of other classes), its first NSS trust object opened. With "filter",
// the filter field holding "ACCV": its certificates and the trust objects that
// name them, every folder opened.
// Run under a display: build/bench/bench_object_tree_picture [seconds] [folders|filter]
#include "core/SoftHsmEnv.h"
#include "gui/TestApp.h"
#include "objects/ObjectBrowser.h"
#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "objects/ObjectsPage.h"
#include "ui/MyFrame.h"
#include "ui/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 6;
    const std::string configDir = MakeTempDir("keystead-picture");
    setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    auto config = OpenSettings();
    auto* frame = new MyFrame(nullptr, wxID_ANY, MyFrame::ApplicationTitle(), config.get());
    frame->GetMenuBar()->Check(ID_DISABLE_WAIT_THREAD, true);
    frame->Show();
    frame->Module().Load("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so");
    frame->Module().Initialize(nullptr);
    wxTreeItemIdValue cookie;
    frame->Slots().Tree()->SelectItem(frame->Slots().Tree()->GetFirstChild(frame->Slots().Root(), cookie));
    frame->Sessions().OpenSession(false);
    frame->ObjectBrowser().SearchObjects(AllObjects);

    wxTreeCtrl* tree = frame->Pages().objectsPage->objectTree;
    const wxTreeItemId certificates = tree->GetFirstChild(frame->Pages().objectsPage->objectTree->GetRootItem(), cookie);
    const bool folders = argc > 2 && std::string(argv[2]) == "folders";
    const bool filter = argc > 2 && std::string(argv[2]) == "filter";
    if (filter)
    {
        frame->Pages().objectsPage->filterText->SetValue("ACCV");
        for (wxTreeItemId folder = tree->GetFirstChild(tree->GetRootItem(), cookie); folder.IsOk();
             folder = tree->GetNextChild(tree->GetRootItem(), cookie))
            tree->Expand(folder);
    }
    const wxTreeItemId others = tree->GetLastChild(tree->GetRootItem());
    if (folders && others.IsOk())
    {
        tree->Expand(others);
        for (wxTreeItemId node = tree->GetFirstChild(others, cookie); node.IsOk(); node = tree->GetNextChild(others, cookie))
        {
            wxTreeItemIdValue lineCookie;
            const wxTreeItemId classLine = tree->GetFirstChild(node, lineCookie);
            if (classLine.IsOk() && tree->GetItemText(classLine) == "CLASS = CKO_NSS_TRUST")
            {
                tree->Expand(node);
                tree->SelectItem(node);
                tree->ScrollTo(certificates);
                break;
            }
        }
    }
    else if (certificates.IsOk() && !filter)
    {
        tree->Expand(certificates);
        const wxTreeItemId first = tree->GetFirstChild(certificates, cookie);
        if (first.IsOk())
        {
            tree->Expand(first);
            wxTreeItemId line = tree->GetFirstChild(first, cookie);
            for (int i = 0; i < 3 && line.IsOk(); ++i)
                line = tree->GetNextChild(first, cookie);
            if (line.IsOk())
                tree->SelectItem(line);
            tree->ScrollTo(certificates);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    WaitUntil([] { return false; }, seconds * 1000);
    delete frame;
    config.reset();
    RemoveTree(configDir);
    return 0;
}
