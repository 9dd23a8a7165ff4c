#include "objects/SearchProgress.h"

#include "common/Prompts.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {
// How often the window's count is redrawn and the user's clicks handled.
constexpr std::chrono::milliseconds refreshInterval(100);
// How long a call that runs when Cancel is pressed may go on before the user is
// asked whether to abandon the module: a slow search call (a large token's)
// ends within it, and the search then stops as asked.
constexpr std::chrono::seconds cancelGrace(2);
} // namespace

CSearchProgress::CSearchProgress(wxWindow* parent, std::chrono::milliseconds delay)
    : m_parent(parent), m_delay(delay), m_start(std::chrono::steady_clock::now())
{
}

CSearchProgress::~CSearchProgress()
{
    m_disabler.reset();
    if (m_window)
        m_window->Destroy();
}

void CSearchProgress::Cancel()
{
    if (!m_cancelled)
        m_cancelledAt = std::chrono::steady_clock::now();
    m_cancelled = true;
}

wxString CSearchProgress::Text(int found)
{
    return wxString::Format("Searching objects: %d found", found);
}

bool CSearchProgress::Step()
{
    ++m_found;
    return Poll();
}

bool CSearchProgress::Poll()
{
    if (m_cancelled)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (!m_window)
    {
        if (now - m_start < m_delay)
            return true;
        ShowWindow();
        Refresh();
    }
    else if (now - m_lastRefresh >= refreshInterval)
    {
        Refresh();
    }
    if (observer)
        observer(*this);
    return !m_cancelled;
}

bool CSearchProgress::Waiting(const char* function, std::chrono::steady_clock::duration elapsed)
{
    if (!m_window)
    {
        if (std::chrono::steady_clock::now() - m_start < m_delay)
            return false;
        ShowWindow();
    }
    // The module's wait turns the event loop: no yield here.
    m_text->SetLabel(Text(m_found));
    if (observer)
        observer(*this);
    if (!m_cancelled || std::chrono::steady_clock::now() - m_cancelledAt < cancelGrace)
        return false;
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const wxString question = wxString::Format(
        "The module has not returned from %s for %ld s.\n"
        "Cancelling the search abandons the module: it is given up until it is loaded again.\n"
        "Abandon the module?",
        function, seconds);
    if (CurrentPrompts().AskYesNo(m_window, question, "Find Objects", wxICON_QUESTION))
        return true;
    m_cancelled = false; // the search goes on
    return false;
}

void CSearchProgress::ShowWindow()
{
    m_window = new wxDialog(m_parent, wxID_ANY, "Find Objects", wxDefaultPosition, wxDefaultSize, wxCAPTION);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_text = new wxStaticText(m_window, wxID_ANY, Text(999999));
    sizer->Add(m_text, 0, wxALL, 10);
    auto* cancel = new wxButton(m_window, wxID_CANCEL, "Cancel");
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); });
    sizer->Add(cancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    m_window->SetSizerAndFit(sizer);
    m_window->CentreOnParent();
    // The rest of the application waits for the search; only Cancel answers.
    m_disabler = std::make_unique<wxWindowDisabler>(m_window);
    m_window->Show();
}

void CSearchProgress::Refresh()
{
    m_lastRefresh = std::chrono::steady_clock::now();
    m_text->SetLabel(Text(m_found));
    m_window->Update();
    if (wxTheApp)
        wxTheApp->SafeYieldFor(m_window, wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
}
