/*
 * Counts nested commands and turns the toolkit's busy cursor on at most once per outermost one.
 * The constructor sets the deadline and raises pending; showing the cursor lowers it. The last
 * destructor ends the cursor only if it was shown, keeping begin and end calls paired.
 */
#include "common/BusyCursor.h"

#include <wx/thread.h>
#include <wx/utils.h>

namespace {
// The window's thread's own state.
int depth = 0;
bool shown = false;
std::chrono::steady_clock::time_point due;
} // namespace

std::atomic<bool> BusyCursor::pending{false};

BusyCursor::BusyCursor()
{
    if (depth++ == 0)
    {
        due = std::chrono::steady_clock::now() + kDelay;
        pending.store(true, std::memory_order_relaxed);
    }
}

BusyCursor::~BusyCursor()
{
    if (--depth != 0)
        return;
    pending.store(false, std::memory_order_relaxed);
    if (shown)
    {
        shown = false;
        wxEndBusyCursor();
    }
}

void BusyCursor::ShowIfDue()
{
    // The thread test comes first because due is not atomic.
    if (wxIsMainThread() && std::chrono::steady_clock::now() >= due)
        ShowNow();
}

void BusyCursor::ShowNow()
{
    if (!wxIsMainThread() || depth == 0 || shown)
        return;
    shown = true;
    pending.store(false, std::memory_order_relaxed);
    wxBeginBusyCursor();
}

bool BusyCursor::Shown()
{
    return shown;
}
