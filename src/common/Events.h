// The system's own command event types. The slot-event monitor posts the first
// three across threads, carrying its payload in the event's identifier; the log
// window posts the fourth when the user closes it.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(EVT_SLOT_CHANGE, wxCommandEvent);
wxDECLARE_EVENT(EVT_WAIT_CALLED, wxCommandEvent);
wxDECLARE_EVENT(EVT_WAIT_RETURNED, wxCommandEvent);
wxDECLARE_EVENT(EVT_LOG_WINDOW_CLOSED, wxCommandEvent);
