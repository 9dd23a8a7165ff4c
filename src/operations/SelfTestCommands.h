// The Module menu's "Self-Test...": runs the module self-test for the current
// session with a progress window (Cancel stops it), then shows the report in
// a window of its own (the checks in a table), from which it is saved as
// Markdown or JSON.
#pragma once

#include "selftest/SelfTest.h"

#include <wx/frame.h>

#include <functional>

class FrameServices;
class wxButton;
class wxCommandEvent;
class wxEvtHandler;
class wxListCtrl;
class wxStaticText;

class SelfTestReportWindow : public wxFrame
{
public:
    explicit SelfTestReportWindow(wxWindow* parent);

    void Show(const SelfTestReport& report);
    void Save();

    const SelfTestReport& Report() const { return report; }
    // The module and token line, the summary line and the table of checks
    // (result, mechanism, check, time, details), failures in red.
    wxStaticText* Heading() const { return heading; }
    wxStaticText* Summary() const { return summary; }
    wxListCtrl* Table() const { return table; }
    wxButton* SaveButton() const { return saveButton; }

    // "95 checks: 56 passed, 0 failed, 39 not supported, 0 skipped."
    static wxString SummaryText(const SelfTestReport& report);

private:
    SelfTestReport report;
    wxStaticText* heading = nullptr;
    wxStaticText* summary = nullptr;
    wxListCtrl* table = nullptr;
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
