#include "slots/SlotThread.h"

#include "cryptoki/CryptokiObject.h"
#include "slots/SlotTree.h"
#include "ui/Events.h"
#include "ui/Ids.h"
#include "ui/MyFrame.h"
#include "vocab/Names.h"

#include <cstdint>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/utils.h>

namespace {

// The event's identifier carries the payload (32 bits); the extra long carries
// the full CK_ULONG so that wider slot identifiers arrive intact.
void Post(MyFrame* frame, wxEventType type, CK_ULONG payload)
{
    auto* event = new wxCommandEvent(type, static_cast<int>(static_cast<uint32_t>(payload)));
    event->SetExtraLong(static_cast<long>(payload));
    wxQueueEvent(frame, event);
}

CK_ULONG Payload(const wxCommandEvent& event)
{
    return static_cast<CK_ULONG>(event.GetExtraLong());
}

} // namespace

wxThreadError CSlotThread::CreateForFrame(MyFrame* frame_, unsigned int stackSize)
{
    frame = frame_;
    return Create(stackSize);
}

wxThread::ExitCode CSlotThread::Entry()
{
    CK_FUNCTION_LIST_PTR functions = frame->Cryptoki().GetFunctionList();
    if (!functions)
        return nullptr;
    CK_RV rv = CKR_OK;
    for (;;)
    {
        Post(frame, EVT_WAIT_CALLED, 0);
        CK_SLOT_ID slot = 0;
        // A module without the function answers like the call layer does for
        // an empty entry.
        rv = functions->C_WaitForSlotEvent ? functions->C_WaitForSlotEvent(0, &slot, nullptr)
                                           : static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED);
        if (rv != CKR_OK)
            break;
        Post(frame, EVT_SLOT_CHANGE, slot);
    }
    Post(frame, EVT_WAIT_RETURNED, rv);
    return nullptr;
}

void MyFrame::StartSlotMonitor()
{
    if (GetMenuBar()->IsChecked(ID_DISABLE_WAIT_THREAD))
        return;
    StopSlotMonitor(); // a monitor left from an earlier initialization has ended
    slotMonitor = new CSlotThread;
    // The platform's default stack: a few kilobytes would overflow here.
    slotMonitor->CreateForFrame(this, 0);
    slotMonitor->Run();
}

void MyFrame::StopSlotMonitor()
{
    if (!slotMonitor)
        return;
    // C_Finalize has been called: the blocked wait returns and the thread ends.
    slotMonitor->Delete(nullptr, wxTHREAD_WAIT_YIELD);
    delete slotMonitor;
    slotMonitor = nullptr;
    // Here the wait does not dispatch events: handle what the monitor posted
    // now, while the module is still loaded, so that no slot event reaches the
    // trees after they are reset or calls a released module.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

void MyFrame::OnWaitCalledEvent(wxCommandEvent&)
{
    wxLogVerbose("%s", "C_WaitForSlotEvent called in blocking mode");
}

void MyFrame::OnSlotChangeEvent(wxCommandEvent& event)
{
    wxBusyCursor busy;
    const CK_SLOT_ID slot = Payload(event);
    UpdateSlotNode(slot);
    wxLogVerbose("%s", "C_WaitForSlotEvent: Event detected on slot " + SignedDec(slot));
}

void MyFrame::OnWaitReturnedEvent(wxCommandEvent& event)
{
    wxLogVerbose("%s", "C_WaitForSlotEvent returned error " + ReturnCodeText(Payload(event)) +
                           "\n\tstopping slots listening thread");
}
