// Every page inside the real main window at its starting size 661x552: each
// control whole (never narrower or lower than it needs) and reachable (inside
// the page's width, inside its scrolled height), in every state of the rows the
// pages' own check boxes show; the trees take the spare height.
#include "gui/FrameFixture.h"

#include "creation/CertificatePage.h"
#include "creation/Pkcs12Page.h"
#include "creation/SecretKeyPage.h"
#include "common/PageLayout.h"

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/treectrl.h>

#include <functional>

namespace {

void Tick(wxCheckBox* check)
{
    check->SetValue(true);
    wxCommandEvent event(wxEVT_CHECKBOX, check->GetId());
    event.SetEventObject(check);
    event.SetInt(1);
    check->ProcessWindowEvent(event);
}

std::string Describe(wxWindow* w)
{
    wxString label = w->GetLabel();
    if (label.empty())
        label = w->GetClassInfo()->GetClassName();
    return label.ToStdString();
}

} // namespace

class PageFitTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        frame->Show();
        ASSERT_TRUE(WaitUntil([&] { return frame->GetSize() == wxSize(661, 552); }));
    }

    void Show(int index)
    {
        ShowPage(index);
        ProcessPendingEvents();
        WaitUntil([] { return false; }, 150);
    }

    // Checks the page now in front.
    void ExpectFits(const std::string& state)
    {
        SCOPED_TRACE(state);
        auto* page = dynamic_cast<ScrolledPage*>(frame->Notebook()->GetCurrentPage());
        ASSERT_NE(page, nullptr);
        const wxSize client = page->GetClientSize();
        const wxSize virt = page->GetVirtualSize();
        ASSERT_GT(client.x, 600);
        EXPECT_LE(virt.x, client.x) << "the page is wider than the window";
        int unitX = 0, unitY = 0;
        page->GetScrollPixelsPerUnit(&unitX, &unitY);
        EXPECT_GT(unitY, 0);

        for (wxWindow* w : page->GetChildren())
        {
            if (!w->IsShown())
                continue;
            const wxPoint at = page->CalcUnscrolledPosition(w->GetPosition());
            const wxSize size = w->GetSize();
            EXPECT_GE(at.x, 0) << Describe(w);
            EXPECT_LE(at.x + size.x, client.x) << Describe(w) << " reaches past the page's right edge";
            EXPECT_GE(at.y, 0) << Describe(w);
            EXPECT_LE(at.y + size.y, std::max(virt.y, client.y)) << Describe(w) << " lies below what scrolls";
            if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxStaticText*>(w))
            {
                const wxSize best = w->GetBestSize();
                EXPECT_GE(size.x, best.x) << Describe(w) << " is cut";
                EXPECT_GE(size.y, best.y) << Describe(w) << " is cut";
            }
        }
    }
};

TEST_F(PageFitTest, EveryPageInEveryStateFitsTheStartingSize)
{
    for (int index = 0; index < PAGE_COUNT; ++index)
    {
        Show(index);
        ExpectFits("page " + std::to_string(index));
    }

    Show(PAGE_PKCS12);
    Tick(pkcs12Page()->createPublicKeyCheck);
    Tick(pkcs12Page()->setPublicAuthCheck);
    Tick(pkcs12Page()->setPrivateAuthCheck);
    Show(PAGE_PKCS12);
    ExpectFits("PKCS#12 with both authorization groups");
    // The page scrolls, so the result rows at its foot are reachable.
    auto* pkcs12 = pkcs12Page();
    EXPECT_GT(pkcs12->GetVirtualSize().y, pkcs12->GetClientSize().y);
    pkcs12->Scroll(0, 1000);
    const wxPoint last = pkcs12->publicHandleText->GetPosition();
    EXPECT_LE(last.y + pkcs12->publicHandleText->GetSize().y, pkcs12->GetClientSize().y);

    Show(PAGE_CERTIFICATE);
    Tick(certificatePage()->loadFromFileCheck);
    Show(PAGE_CERTIFICATE);
    ExpectFits("certificate from a file");

    Show(PAGE_SECRET_KEY);
    secretKeyPage()->ShowRow("Key Byte Length :", true);
    secretKeyPage()->ShowRow("CKA_VALUE_LEN :", true);
    Show(PAGE_SECRET_KEY);
    ExpectFits("secret key with every row");
}

// The pages with a tree need no scrolling: the tree takes what the other
// controls leave, at least seven rows.
TEST_F(PageFitTest, TreesTakeTheSpareHeight)
{
    struct
    {
        int page;
        wxTreeCtrl* tree;
    } cases[] = {{PAGE_SLOTS, slotTree()}, {PAGE_SESSIONS, sessionTree()}, {PAGE_OBJECTS, objectTree()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.page);
        Show(c.page);
        wxWindow* page = frame->Notebook()->GetCurrentPage();
        EXPECT_EQ(page->GetVirtualSize().y, page->GetClientSize().y);
        EXPECT_GE(c.tree->GetSize().y, 7 * 20);
    }
}

// The current-session choice is wide enough for a whole entry, slot included.
TEST_F(PageFitTest, CurrentSessionChoiceShowsAWholeEntry)
{
    Show(PAGE_SESSIONS);
    const wxString entry = "Session 0x00000001 on Slot 1859484913";
    EXPECT_GE(currentSessionChoice()->GetSize().x, currentSessionChoice()->GetTextExtent(entry).x + 40);
}
