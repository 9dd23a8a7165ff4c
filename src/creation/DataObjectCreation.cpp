/*
 * Turns the controls of two pages into PKCS#11 templates and sends them to the module in the
 * current session: one handler creates a data object, the other sets one attribute on an object
 * given by its handle. Both first ask RequireModuleAndSession for a session, then parse the typed
 * fields, and call the module only when every field they use has parsed. Each fault ends the
 * handler after its message, so no half-read template is sent.
 */
#include "creation/DataObjectCreation.h"

#include "creation/CreationTemplates.h"
#include "creation/DataObjectPage.h"
#include "creation/FieldText.h"
#include "creation/SetAttributePage.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/SessionData.h"
#include "common/BusyCursor.h"
#include "common/FrameServices.h"
#include "common/Prompts.h"
#include "vocab/Names.h"
#include "vocab/NumberText.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

void DataObjectCreation::OnCreateDataObject(wxCommandEvent&)
{
    wxWindow* parent = frame.Window();
    const CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;

    DataObjectFields fields;
    fields.isPrivate = page.isPrivateCheck->GetValue();
    fields.isModifiable = page.isModifiableCheck->GetValue();
    fields.inToken = page.inTokenCheck->GetValue();
    // Cleared before the fields are checked, so that a failed attempt does not leave the handle of
    // an earlier object on show.
    page.handleText->Clear();

    fields.label = Utf8Bytes(page.labelText->GetValue());
    fields.application = Utf8Bytes(page.applicationText->GetValue());
    // Blanks, tabs and line breaks are dropped before the digits are counted: "01 02 03" gives
    // three bytes, "01 2" leaves three digits and is Odd. An empty field is Ok and gives no bytes.
    switch (ParseHexField(page.objectIdText->GetValue(), kHexBlanksAndBreaks, fields.objectId))
    {
    case HexFieldResult::Odd:
        ShowWarning(parent, "The Object ID field must contain even number of hexadecimal characters");
        return;
    case HexFieldResult::BadDigit:
        ShowWarning(parent, "The Object ID field contains invalid hexadecimal character(s)");
        return;
    case HexFieldResult::Ok:
        break;
    }
    switch (ParseHexField(page.valueText->GetValue(), kHexBlanksAndBreaks, fields.value))
    {
    case HexFieldResult::Odd:
        ShowWarning(parent, "The Value field must contain even number of hexadecimal characters");
        return;
    case HexFieldResult::BadDigit:
        ShowWarning(parent, "The Value field contains invalid hexadecimal character(s)");
        return;
    case HexFieldResult::Ok:
        break;
    }

    OwnedTemplate attributes = DataObjectTemplate(fields);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    CK_RV rv;
    {
        // The block ends the busy cursor's life before a message can open.
        BusyCursor busy;
        rv = frame.Cryptoki().C_CreateObject(session->sessionHandle, attributes.data(), attributes.size(), &handle);
    }
    if (rv != CKR_OK)
    {
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while creating data object");
        return;
    }
    // The handle starts out invalid, so a module that answers CKR_OK without writing it is caught
    // here too.
    if (handle == CK_INVALID_HANDLE)
    {
        ShowError(parent, NoObjectHandleText("C_CreateObject"));
        return;
    }
    page.handleText->SetValue(Hex8(handle));
}

void AttributeSetting::OnSetAttributeValue(wxCommandEvent&)
{
    wxWindow* parent = frame.Window();
    const CSessionsListItemData* session = RequireModuleAndSession(frame);
    if (!session)
        return;

    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    if (!ParseHandle(page.handleText->GetValue(), object))
    {
        ShowError(parent, "Inavalid hexadecimal value on the object handle field");
        return;
    }
    CK_ULONG type = 0;
    if (!GetSelectedValue(page.attributeTypeChoice, type))
    {
        ShowError(parent, "No attribute type selected");
        return;
    }

    OwnedTemplate attribute;
    // The attribute type alone decides which of the three controls is read; text left in the
    // others is ignored. Each case adds one entry, which is what the count of 1 in the call below
    // relies on.
    switch (AttributeInputFor(type))
    {
    case AttributeInput::Text:
        attribute.AddBytes(type, Utf8Bytes(page.textValue->GetValue()));
        break;
    case AttributeInput::Boolean:
        // Index 0 of the choice stands for true.
        attribute.AddBool(type, page.boolValueChoice->GetSelection() == 0);
        break;
    case AttributeInput::Hex:
    {
        std::vector<CK_BYTE> value;
        // The value is parsed into a local first, so a bad digit returns before anything is added.
        // An empty field parses as Ok and adds the attribute with no bytes.
        switch (ParseHexField(page.hexValue->GetValue(), kHexBlanksAndBreaks, value))
        {
        case HexFieldResult::Odd:
            ShowWarning(parent, "The value field must contain even number of hex characters");
            return;
        case HexFieldResult::BadDigit:
            ShowError(parent, "The value field contains invalid hex characters");
            return;
        case HexFieldResult::Ok:
            break;
        }
        attribute.AddBytes(type, value);
        break;
    }
    }

    const CK_RV rv = frame.Cryptoki().C_SetAttributeValue(session->sessionHandle, object, attribute.data(), 1);
    if (rv != CKR_OK)
        ShowError(parent, "Error " + ReturnCodeText(rv) + " occured while setting object attribute value");
}
