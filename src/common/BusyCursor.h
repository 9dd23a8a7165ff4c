// The busy cursor of a command. It shows once the command has run long enough
// to be noticed, not at its start: setting and clearing the cursor of every
// window, and flushing the display, costs more than most commands take, and a
// cursor changed for a millisecond is never seen. Commands nest; the outermost
// one decides. Made and ended on the window's thread.
#pragma once

#include <atomic>
#include <chrono>

class BusyCursor
{
public:
    // How long a command runs before its busy cursor shows: well below what a
    // user perceives as a delay.
    static constexpr std::chrono::milliseconds kDelay{30};

    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    // Shows the cursor when a command under way has run kDelay or longer.
    // Costs a flag's read when no command waits for its cursor: called before
    // every module call (on any thread; only the window's thread shows it).
    static void ShowWhenDue()
    {
        if (pending.load(std::memory_order_relaxed))
            ShowIfDue();
    }
    // Shows the cursor now when a command is under way (a wait the user will notice).
    static void ShowNow();
    // Whether the busy cursor is on screen.
    static bool Shown();

private:
    static void ShowIfDue();
    // A command is under way and its cursor is not shown yet.
    static std::atomic<bool> pending;
};
