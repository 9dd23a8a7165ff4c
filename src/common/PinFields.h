// Empties the PIN fields that a command read, when the command returns, whatever
// its outcome: the secret does not stay in the page after it was used.
#pragma once

#include <initializer_list>
#include <vector>
#include <wx/textctrl.h>

class EmptyPinFieldsOnReturn
{
public:
    EmptyPinFieldsOnReturn(std::initializer_list<wxTextCtrl*> fields) : fields(fields) {}
    ~EmptyPinFieldsOnReturn()
    {
        for (wxTextCtrl* field : fields)
            field->ChangeValue(wxString());
    }
    EmptyPinFieldsOnReturn(const EmptyPinFieldsOnReturn&) = delete;
    EmptyPinFieldsOnReturn& operator=(const EmptyPinFieldsOnReturn&) = delete;

private:
    std::vector<wxTextCtrl*> fields;
};
