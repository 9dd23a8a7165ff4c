// The Module menu's "Self-Test...": runs the module self-test for the current
// session with a progress window (Cancel stops it), then shows the report in
// a window of its own, from which it is saved as Markdown or JSON.
#pragma once

#include "selftest/SelfTest.h"

#include <wx/frame.h>

#include <functional>

class FrameServices;
class wxButton;
class wxCommandEvent;
class wxEvtHandler;
class wxStaticText;
class wxTextCtrl;

class SelfTestReportWindow : public wxFrame
{
public:
    explicit SelfTestReportWindow(wxWindow* parent);

    void Show(const SelfTestReport& report);
    void Save();

    const SelfTestReport& Report() const { return report; }
    wxStaticText* Summary() const { return summary; }
    wxTextCtrl* Text() const { return text; }
    wxButton* SaveButton() const { return saveButton; }

    // "95 checks: 56 passed, 0 failed, 39 not supported, 0 skipped."
    static wxString SummaryText(const SelfTestReport& report);

private:
    SelfTestReport report;
    wxStaticText* summary = nullptr;
    wxTextCtrl* text = nullptr;
    wxButton* saveButton = nullptr;
};

class SelfTestCommands
{
public:
    explicit SelfTestCommands(FrameServices& frame);
    ~SelfTestCommands();
    SelfTestCommands(const SelfTestCommands&) = delete;
    SelfTestCommands& operator=(const SelfTestCommands&) = delete;

    void Connect(wxEvtHandler& handler);
    void OnSelfTest(wxCommandEvent& event);

    // The report window of the last run (made with the first), or null.
    SelfTestReportWindow* ReportWindow() const { return reportWindow; }

    // Told of each step while the progress window shows (tests press Cancel
    // with it): the check about to run; false cancels.
    std::function<bool(size_t done, size_t total, const wxString& message)> progressObserver;

private:
    FrameServices& frame;
    SelfTestReportWindow* reportWindow = nullptr;   // a child of the main window
};
