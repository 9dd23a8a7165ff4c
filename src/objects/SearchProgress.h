// Progress of a long object search: once a search has run longer than a delay,
// a small window shows how many objects were found so far, with a Cancel
// button. The search asks after each object whether to go on.
#pragma once

#include "common/LongCallPresenter.h"

#include <wx/string.h>

#include <chrono>
#include <functional>
#include <memory>

class wxDialog;
class wxStaticText;
class wxWindow;
class wxWindowDisabler;

class CSearchProgress : public LongCallPresenter
{
public:
    CSearchProgress(wxWindow* parent, std::chrono::milliseconds delay);
    ~CSearchProgress() override;
    CSearchProgress(const CSearchProgress&) = delete;
    CSearchProgress& operator=(const CSearchProgress&) = delete;

    // Counts one more object found. Shows the window once the delay has passed
    // and keeps it current; false once Cancel was pressed.
    bool Step();
    // The same between module calls without counting an object: the window
    // shows once the delay has passed, whatever was found.
    bool Poll();
    void Cancel();
    bool Cancelled() const { return m_cancelled; }
    int Found() const { return m_found; }
    // The window, null while it is not shown.
    wxDialog* Window() const { return m_window; }

    // While a module call of the search runs long: the window as for a step.
    // After Cancel the call is given a while to end by itself (the search then
    // stops); if it does not, the user is asked whether to abandon the module,
    // true when so.
    bool Waiting(const char* function, std::chrono::steady_clock::duration elapsed) override;

    // "Searching objects: %d found".
    static wxString Text(int found);

    // Called after each object once the window is shown (tests drive Cancel with it).
    std::function<void(CSearchProgress&)> observer;

private:
    void ShowWindow();
    void Refresh();

    wxWindow* m_parent;
    std::chrono::milliseconds m_delay;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastRefresh;
    int m_found = 0;
    bool m_cancelled = false;
    std::chrono::steady_clock::time_point m_cancelledAt;
    wxDialog* m_window = nullptr;
    wxStaticText* m_text = nullptr;
    std::unique_ptr<wxWindowDisabler> m_disabler;
};
