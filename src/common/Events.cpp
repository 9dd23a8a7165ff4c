/*
 * Gives the declared event types their single definition, with identifiers allocated at run time.
 */
#include "common/Events.h"

wxDEFINE_EVENT(EVT_SLOT_CHANGE, wxCommandEvent);
wxDEFINE_EVENT(EVT_WAIT_CALLED, wxCommandEvent);
wxDEFINE_EVENT(EVT_WAIT_RETURNED, wxCommandEvent);
wxDEFINE_EVENT(EVT_LOG_WINDOW_CLOSED, wxCommandEvent);
