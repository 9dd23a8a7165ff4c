// A Prompts implementation for tests: records every message and answers
// questions, password boxes, file and directory dialogs and modal dialogs from
// queues the test fills. An unexpected question fails the test.
#pragma once

#include "common/Prompts.h"

#include <deque>
#include <functional>
#include <vector>

class wxDialog;

struct RecordedMessage
{
    wxString caption;   // "Warning", "Error", "Information" or the question's caption
    wxString text;
    long icon = 0;
};

class ScriptedPrompts : public Prompts
{
public:
    // Installs a new ScriptedPrompts for the current scope and restores the
    // previous implementation when the returned guard dies.
    class Scope
    {
    public:
        Scope();
        ~Scope();
        ScriptedPrompts& operator*() { return *prompts; }
        ScriptedPrompts* operator->() { return prompts; }

    private:
        ScriptedPrompts* prompts;
        std::unique_ptr<Prompts> previous;
    };

    void Message(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override;
    bool AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override;
    int AskYesNoCancel(wxWindow* parent, const wxString& text, const wxString& caption, long iconStyle) override;
    bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption, wxString& value) override;
    bool ChooseFile(wxWindow* parent, const FileRequest& request, wxString& path) override;
    bool ChooseDirectory(wxWindow* parent, const wxString& message, const wxString& start, wxString& path) override;
    int RunDialog(wxDialog& dialog) override;

    // Scripts. An empty optional answer means "cancel".
    std::deque<bool> yesNoAnswers;
    std::deque<int> yesNoCancelAnswers;   // wxID_YES, wxID_NO or wxID_CANCEL
    std::deque<std::pair<bool, wxString>> passwordAnswers;
    std::deque<std::pair<bool, wxString>> fileAnswers;
    std::deque<std::pair<bool, wxString>> directoryAnswers;
    // Each drives one dialog (sets its controls) and returns its result code.
    std::deque<std::function<int(wxDialog&)>> dialogScripts;

    // What happened.
    std::vector<RecordedMessage> messages;
    std::vector<RecordedMessage> questions;
    std::vector<FileRequest> fileRequests;

    // The last message as "Caption: text", or "" when none was shown.
    wxString Last() const;
    void Clear() { messages.clear(); questions.clear(); fileRequests.clear(); }
};
