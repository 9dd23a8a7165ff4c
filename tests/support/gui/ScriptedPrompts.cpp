/*
 * Stands in for the program's dialogs: each request is answered from the front of a queue the test
 * has filled, so answers must be queued in the order the prompts will appear. When a queue is
 * empty the test is marked as failed, but the call still returns a refusal or cancel, so the
 * program continues instead of waiting for a user.
 */
#include "gui/ScriptedPrompts.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>

ScriptedPrompts::Scope::Scope()
{
    auto owned = std::make_unique<ScriptedPrompts>();
    // Keeps a raw pointer for the test's access before ownership moves into SetPrompts, which
    // hands back the implementation to restore.
    prompts = owned.get();
    previous = SetPrompts(std::move(owned));
}

ScriptedPrompts::Scope::~Scope()
{
    // After this the scripted object is no longer installed, so references obtained through the
    // scope must not be kept.
    SetPrompts(std::move(previous));
}

void ScriptedPrompts::Message(wxWindow*, const wxString& text, const wxString& caption, long iconStyle)
{
    messages.push_back({caption, text, iconStyle});
}

bool ScriptedPrompts::AskYesNo(wxWindow*, const wxString& text, const wxString& caption, long iconStyle)
{
    // Recorded before the queue is checked, so an unexpected question also appears in the list.
    questions.push_back({caption, text, iconStyle});
    if (yesNoAnswers.empty())
    {
        ADD_FAILURE() << "unexpected question: " << caption << ": " << text;
        return false;
    }
    // With true and false queued, the first question gets true, the second false, and a third
    // fails the test.
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

int ScriptedPrompts::AskYesNoCancel(wxWindow*, const wxString& text, const wxString& caption, long iconStyle)
{
    questions.push_back({caption, text, iconStyle});
    if (yesNoCancelAnswers.empty())
    {
        ADD_FAILURE() << "unexpected Yes/No/Cancel question: " << caption << ": " << text;
        return wxID_CANCEL;
    }
    const int answer = yesNoCancelAnswers.front();
    yesNoCancelAnswers.pop_front();
    return answer;
}

bool ScriptedPrompts::AskPassword(wxWindow*, const wxString& message, const wxString& caption, wxString& value)
{
    questions.push_back({caption, message, 0});
    if (passwordAnswers.empty())
    {
        ADD_FAILURE() << "unexpected password box: " << caption << ": " << message;
        return false;
    }
    auto answer = passwordAnswers.front();
    passwordAnswers.pop_front();
    // On cancel the caller's value stays untouched, even if the queued pair holds a text.
    if (answer.first)
        value = answer.second;
    return answer.first;
}

bool ScriptedPrompts::ChooseFile(wxWindow*, const FileRequest& request, wxString& path)
{
    fileRequests.push_back(request);
    if (fileAnswers.empty())
    {
        ADD_FAILURE() << "unexpected file dialog: " << request.message;
        return false;
    }
    auto answer = fileAnswers.front();
    fileAnswers.pop_front();
    if (answer.first)
        path = answer.second;
    return answer.first;
}

bool ScriptedPrompts::ChooseDirectory(wxWindow*, const wxString& message, const wxString&, wxString& path)
{
    // The request has no caption of its own, so a fixed one is recorded; the start folder is not
    // kept.
    questions.push_back({"Directory", message, 0});
    if (directoryAnswers.empty())
    {
        ADD_FAILURE() << "unexpected directory dialog: " << message;
        return false;
    }
    auto answer = directoryAnswers.front();
    directoryAnswers.pop_front();
    if (answer.first)
        path = answer.second;
    return answer.first;
}

int ScriptedPrompts::RunDialog(wxDialog& dialog)
{
    if (dialogScripts.empty())
    {
        ADD_FAILURE() << "unexpected dialog: " << dialog.GetTitle();
        return wxID_CANCEL;
    }
    // The script leaves the queue before it runs, so a dialog opened from inside it takes the next
    // entry.
    auto script = std::move(dialogScripts.front());
    dialogScripts.pop_front();
    return script(dialog);
}

wxString ScriptedPrompts::Last() const
{
    // Looks at messages alone; questions and file requests do not show up here.
    if (messages.empty())
        return wxString();
    return messages.back().caption + ": " + messages.back().text;
}
