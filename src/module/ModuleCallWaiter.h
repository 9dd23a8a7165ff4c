// Waits for a slow module call on the window's thread in a WaitingLoop: after
// a second the waiting window names the call ("Waiting for C_Login... 3 s",
// with a line about the reader's keypad for a login without a PIN) and offers
// "Abandon Module". While the program quits, a call gets a short bound.
#pragma once

#include "common/WaitingLoop.h"
#include "cryptoki/ModuleThread.h"

#include <functional>

class LongCallPresenter;
class wxWindow;

class ModuleCallWaiter : public CallWaiter
{
public:
    explicit ModuleCallWaiter(wxWindow& window);

    bool Wait(const char* function, ModuleThread& thread) override;
    void WakeUp() override { loop.WakeUp(); }
    // The command's busy cursor, once the command has run long enough to notice.
    void Busy() override;

    // Called once a wait ended in abandonment, after the waiting window went.
    std::function<void()> onAbandoned;
    // Shows slow calls instead of the waiting window while set.
    LongCallPresenter* presenter = nullptr;
    // The program is ending: waits are bounded and show nothing.
    void SetQuitting(bool on) { quitting = on; }
    bool Quitting() const { return quitting; }
    WaitingLoop& Loop() { return loop; }

    // "Waiting for C_GenerateKeyPair... 12 s"
    static wxString WaitingText(const char* function, long seconds);

private:
    WaitingLoop loop;
    bool quitting = false;
};
