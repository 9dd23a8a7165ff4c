// The Data Objects Import and Set Object Attributes pages through the real frame
// on SoftHSM2, every message, the guards of all five creation commands, and the
// trust module's refusals.
#include "ImportFixture.h"
#include "TemplateText.h"

#include "creation/DataObjectPage.h"
#include "creation/SetAttributePage.h"
#include "cryptoki/CryptokiObject.h"
#include "sessions/SessionData.h"
#include "common/Ids.h"
#include "vocab/Names.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

namespace {

// Drives both pages as a user would: fills the fields, clicks the command, then checks the message
// shown, the module calls logged and the attributes read back from the object. The two helpers
// that click clear the prompts and the log first, so whatever is checked afterwards belongs to
// that click alone. The tests take an empty message as success. The SoftHSM2 tests begin with
// StartSoftHsm, while the guard and trust module tests load their module themselves, and the
// latter also sets the session that the object helpers read through.
class DataObjectTest : public ImportTest
{
protected:
    DataObjectPage* page() { return dataObjectPage(); }
    SetAttributePage* attributes() { return setAttributePage(); }

    wxString Create()
    {
        prompts().Clear();
        log->Clear();
        Click(ID_DATA_OBJECT_CREATE);
        return prompts().Last();
    }
    // Takes the handle from the page's own field, so it means something only after a Create that
    // succeeded.
    CK_OBJECT_HANDLE Created() { return ShownHandle(page()->handleText->GetValue()); }

    // ulCount of the one C_CreateObject call (-1 when none or several).
    int TemplateCount() const
    {
        const std::vector<wxString> calls = Calls("C_CreateObject(");
        if (calls.size() != 1)
            return -1;
        // Looks for the count in the logged call's text. The comma and blank before the number
        // keep 4 from matching inside 14. A template of more than 20 entries also gives -1.
        for (int n = 0; n <= 20; ++n)
            if (calls[0].Contains(wxString::Format(", %d, phObject = ", n)))
                return n;
        return -1;
    }

    // The assertion leaves only this helper; the calling test carries on with the type chosen
    // before. Callers then set the value control that belongs to the new type.
    void ChooseAttribute(const wxString& name)
    {
        const int index = attributes()->attributeTypeChoice->FindString(name);
        ASSERT_NE(index, wxNOT_FOUND) << name;
        Select(ID_ATTRIBUTE_TYPE, index);
    }

    // The handle is passed as text and not as a number, so that malformed handles can be typed
    // too. The attribute type and its value have to be set before the call.
    wxString SetAttribute(const wxString& handle)
    {
        attributes()->handleText->SetValue(handle);
        prompts().Clear();
        log->Clear();
        Click(ID_SET_ATTRIBUTE_VALUE);
        return prompts().Last();
    }

    // A token data object made through the page, modifiable unless told otherwise.
    CK_OBJECT_HANDLE MakeDataObject(bool modifiable = true)
    {
        page()->labelText->SetValue("data");
        page()->inTokenCheck->SetValue(true);
        page()->isModifiableCheck->SetValue(modifiable);
        // Not ASSERT, which GoogleTest allows only in functions returning void. Callers check the
        // returned handle themselves.
        EXPECT_EQ(Create(), "");
        return Created();
    }
};

} // namespace

TEST_F(DataObjectTest, TemplatesFromNothingToEverything)
{
    StartSoftHsm();
    // Nothing typed, no box checked: the four mandatory entries.
    EXPECT_EQ(Create(), "");
    // The four are the class, token, private and modifiable attributes read back below; the three
    // flags are sent as FALSE and not left out.
    EXPECT_EQ(TemplateCount(), 4);
    CK_OBJECT_HANDLE object = Created();
    ASSERT_NE(object, 0u);
    EXPECT_EQ(page()->handleText->GetValue(), Hex8(object));
    EXPECT_EQ(ULongAttribute(object, CKA_CLASS), CKO_DATA);
    EXPECT_FALSE(BoolAttribute(object, CKA_TOKEN));
    EXPECT_FALSE(BoolAttribute(object, CKA_PRIVATE));
    EXPECT_FALSE(BoolAttribute(object, CKA_MODIFIABLE));

    // An application and a value: six entries.
    page()->applicationText->SetValue("Keystead");
    // The blank and the line break are dropped before decoding, which leaves 303132.
    page()->valueText->SetValue("30 31\n32");
    EXPECT_EQ(Create(), "");
    // Each filled field adds one entry: 4 + application + value = 6. The label is still empty and
    // so is not sent.
    EXPECT_EQ(TemplateCount(), 6);
    object = Created();
    EXPECT_EQ(AttributeHex(object, CKA_APPLICATION), Hex(std::string("Keystead")));
    EXPECT_EQ(AttributeHex(object, CKA_VALUE), "303132");
    EXPECT_EQ(AttributeHex(object, CKA_LABEL), "");

    // Everything, as a private token object.
    page()->labelText->SetValue(wxString::FromUTF8("Donn\xC3\xA9" "es"));
    page()->objectIdText->SetValue("06 03\t2A 03 04");
    page()->isPrivateCheck->SetValue(true);
    page()->isModifiableCheck->SetValue(true);
    page()->inTokenCheck->SetValue(true);
    EXPECT_EQ(Create(), "");
    // The label and the object ID join the six, because the application and value fields keep
    // their text from the previous create.
    EXPECT_EQ(TemplateCount(), 8);
    object = Created();
    // The literal is split because "e" is a hexadecimal digit and would otherwise be read as part
    // of the \xA9 escape.
    EXPECT_EQ(AttributeHex(object, CKA_LABEL), Hex(std::string("Donn\xC3\xA9" "es")));
    EXPECT_EQ(AttributeHex(object, CKA_OBJECT_ID), "06032A0304");
    EXPECT_TRUE(BoolAttribute(object, CKA_TOKEN));
    EXPECT_TRUE(BoolAttribute(object, CKA_PRIVATE));
    EXPECT_TRUE(BoolAttribute(object, CKA_MODIFIABLE));
    // The first two are session objects and still exist because the session has stayed open. The
    // count also relies on the token holding no data object at the start.
    EXPECT_EQ(Objects(CKO_DATA).size(), 3u);
}

TEST_F(DataObjectTest, FieldMessagesAndTheModulesRefusal)
{
    StartSoftHsm();
    struct Case
    {
        // Selects the field that receives the text. The other one is emptied, so only the field
        // under test can cause the message.
        bool objectId;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {true, "061", "Warning: The Object ID field must contain even number of hexadecimal characters"},
        {true, "06 0x", "Warning: The Object ID field contains invalid hexadecimal character(s)"},
        {false, "303", "Warning: The Value field must contain even number of hexadecimal characters"},
        {false, "3g", "Warning: The Value field contains invalid hexadecimal character(s)"},
    };
    // A handle left from an earlier success, which a refused create has to clear.
    page()->handleText->SetValue("0x00000001");
    for (const Case& c : cases)
    {
        page()->objectIdText->SetValue(c.objectId ? c.text : "");
        page()->valueText->SetValue(c.objectId ? "" : c.text);
        EXPECT_EQ(Create(), c.message) << c.text;
        EXPECT_EQ(page()->handleText->GetValue(), "");
        EXPECT_TRUE(Calls("C_CreateObject(").empty());
    }
    // Object ID is checked before the value.
    page()->objectIdText->SetValue("0");
    page()->valueText->SetValue("0");
    // Both fields hold an odd number of digits, so the message shows which check runs first.
    EXPECT_EQ(Create(), cases[0].message);

    // A private object without a login.
    Click(ID_LOGOUT);
    // Empty fields pass the page's own checks, so this time the call reaches the module and the
    // error is the module's answer.
    page()->objectIdText->Clear();
    page()->valueText->Clear();
    page()->isPrivateCheck->SetValue(true);
    EXPECT_EQ(Create(), "Error: Error CKR_USER_NOT_LOGGED_IN occured while creating data object");
    EXPECT_EQ(page()->handleText->GetValue(), "");
}

TEST_F(DataObjectTest, SetAttributesOfEachKind)
{
    StartSoftHsm();
    const CK_OBJECT_HANDLE object = MakeDataObject();
    ASSERT_NE(object, 0u);
    const wxString plain = Hex8(object).Mid(2);   // hexadecimal digits without "0x"

    // Text: a label, then an empty one (sent with length 0).
    ChooseAttribute("CKA_LABEL");
    EXPECT_TRUE(attributes()->textValue->IsShown());
    attributes()->textValue->SetValue(wxString::FromUTF8("\xC3\xA9tiquette"));
    EXPECT_EQ(SetAttribute(Hex8(object)), "");
    EXPECT_EQ(AttributeHex(object, CKA_LABEL), Hex(std::string("\xC3\xA9tiquette")));
    attributes()->textValue->Clear();
    // The same object, addressed without the "0x" prefix.
    EXPECT_EQ(SetAttribute(plain), "");
    // Starts as an error, so that CKR_OK afterwards shows the read itself worked and the label is
    // empty, not unreadable.
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_TRUE(Attribute(object, CKA_LABEL, &rv).empty());
    EXPECT_EQ(rv, CKR_OK);

    // Hexadecimal, with blanks and line breaks, on a generated AES key.
    CK_MECHANISM generate{CKM_AES_KEY_GEN, nullptr, 0};
    CK_ULONG length = 16;
    CK_BBOOL yes = CK_TRUE;
    // CKA_SIGN starts as TRUE so that setting it to FALSE below is a visible change. CKA_SENSITIVE
    // is TRUE for the refusal at the end. The length of 16 bytes makes a 128-bit key.
    CK_ATTRIBUTE keyTemplate[] = {{CKA_VALUE_LEN, &length, sizeof length}, {CKA_SIGN, &yes, 1},
                                  {CKA_SENSITIVE, &yes, 1}};
    CK_OBJECT_HANDLE key = 0;
    // Calls the module directly, past the page. A key is needed because a data object has no
    // CKA_ID, CKA_SIGN or CKA_SENSITIVE to set.
    ASSERT_EQ(Cryptoki().C_GenerateKey(session, &generate, keyTemplate, 3, &key), CKR_OK);
    ChooseAttribute("CKA_ID");
    EXPECT_TRUE(attributes()->hexValue->IsShown());
    EXPECT_FALSE(attributes()->textValue->IsShown());
    attributes()->hexValue->SetValue("01 02\n03\r\n\t04");
    // Lower-case digits must be accepted in the handle as well.
    EXPECT_EQ(SetAttribute("0x" + Hex8(key).Mid(2).Lower()), "");
    EXPECT_EQ(AttributeHex(key, CKA_ID), "01020304");
    EXPECT_EQ(Calls("C_SetAttributeValue(").size(), 1u);

    // TRUE/FALSE: CKA_SIGN of the key.
    ChooseAttribute("CKA_SIGN");
    EXPECT_TRUE(attributes()->boolValueChoice->IsShown());
    attributes()->boolValueChoice->SetSelection(1);   // FALSE
    EXPECT_EQ(SetAttribute(Hex8(key)), "");
    EXPECT_EQ(AttributeHex(key, CKA_SIGN), "00");
    // Index 0 is TRUE, so this puts back what the step before took away.
    attributes()->boolValueChoice->SetSelection(0);
    EXPECT_EQ(SetAttribute(Hex8(key)), "");
    EXPECT_EQ(AttributeHex(key, CKA_SIGN), "01");
    // The module's refusal: a sensitive key stays sensitive.
    ChooseAttribute("CKA_SENSITIVE");
    attributes()->boolValueChoice->SetSelection(1);
    EXPECT_EQ(SetAttribute(Hex8(key)), "Error: Error CKR_ATTRIBUTE_READ_ONLY occured while setting object attribute value");
}

TEST_F(DataObjectTest, SetAttributeMessages)
{
    StartSoftHsm();
    const CK_OBJECT_HANDLE fixed = MakeDataObject(false);
    ASSERT_NE(fixed, 0u);
    // Each is refused before the module is called. Blanks are not trimmed here, unlike in the
    // value field, a prefix without digits is no number, and the last entry has 17 digits where a
    // 64-bit handle holds 16.
    for (const char* handle : {"", "0x", "-1", " 12", "12 ", "g1", "0x0x1", "12345678901234567"})
    {
        EXPECT_EQ(SetAttribute(handle), "Error: Inavalid hexadecimal value on the object handle field") << handle;
        EXPECT_TRUE(Calls("C_SetAttributeValue(").empty());
    }
    ChooseAttribute("CKA_ID");
    attributes()->hexValue->SetValue("010");
    EXPECT_EQ(SetAttribute(Hex8(fixed)), "Warning: The value field must contain even number of hex characters");
    // Four characters pass the even-length check, so this text gets as far as the check of the
    // characters.
    attributes()->hexValue->SetValue("01x0");
    EXPECT_EQ(SetAttribute(Hex8(fixed)), "Error: The value field contains invalid hex characters");
    EXPECT_TRUE(Calls("C_SetAttributeValue(").empty());

    // Twelve is hexadecimal: object 0x12, which does not exist here.
    attributes()->hexValue->SetValue("01");
    // Read as decimal, the text would have named object 0x0C; the logged call below has to show
    // 0x00000012.
    EXPECT_EQ(SetAttribute("12"), "Error: Error CKR_OBJECT_HANDLE_INVALID occured while setting object attribute value");
    ASSERT_EQ(Calls("C_SetAttributeValue(").size(), 1u);
    EXPECT_TRUE(Calls("C_SetAttributeValue(")[0].Contains("0x00000012")) << Calls("C_SetAttributeValue(")[0];

    // A data object made unmodifiable refuses.
    EXPECT_EQ(SetAttribute(Hex8(fixed)),
              "Error: Error " + ReturnCodeText(CKR_ACTION_PROHIBITED) + " occured while setting object attribute value");

    // The handle and the value "01" are both still valid, so the missing type is the only thing
    // left to complain about.
    attributes()->attributeTypeChoice->SetSelection(wxNOT_FOUND);
    EXPECT_EQ(SetAttribute(Hex8(fixed)), "Error: No attribute type selected");
}

TEST_F(DataObjectTest, GuardsOfEveryCreationCommand)
{
    // A new creation command belongs in this list, so that both guards are checked for it.
    const int commands[] = {ID_CERT_CREATE, ID_PKCS12_IMPORT, ID_GENERATE_SECRET_KEY, ID_DATA_OBJECT_CREATE,
                            ID_SET_ATTRIBUTE_VALUE};
    for (int command : commands)
    {
        prompts().Clear();
        Click(command);
        EXPECT_EQ(prompts().Last(), "Warning: No pkcs#11 module loaded yet") << command;
    }
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(SoftHsmEnv::ModulePath());
    for (int command : commands)
    {
        prompts().Clear();
        Click(command);
        EXPECT_EQ(prompts().Last(), "Warning: No session opened yet") << command;
        // The command has to stop at the guard: a second message would mean it went on without a
        // session.
        EXPECT_EQ(prompts().messages.size(), 1u);
    }
}

TEST_F(DataObjectTest, TrustModuleRefusals)
{
    LoadModule("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so");
    ASSERT_TRUE(IsModuleLoaded());
    Menu(ID_DISABLE_WAIT_THREAD);
    InitializeModule(nullptr);
    wxTreeItemIdValue cookie;
    // The session is opened on the slot selected in the tree, so the selection comes first.
    slotTree()->SelectItem(slotTree()->GetFirstChild(slotRoot(), cookie));
    Click(ID_OPEN_RO_SESSION);
    ASSERT_EQ(currentSessionChoice()->GetCount(), 1u) << prompts().Last();
    Select(ID_CURRENT_SESSION, 0);
    // Set by hand because StartSoftHsm is not used here; Objects below needs it.
    session = SessionEntry(0)->sessionHandle;

    page()->inTokenCheck->SetValue(true);
    EXPECT_EQ(Create(), "Error: Error CKR_TOKEN_WRITE_PROTECTED occured while creating data object");

    const std::vector<CK_OBJECT_HANDLE> certificates = Objects(CKO_CERTIFICATE);
    // The test needs a certificate to rename, so the system's trust store must not be empty.
    ASSERT_FALSE(certificates.empty());
    ChooseAttribute("CKA_LABEL");
    attributes()->textValue->SetValue("renamed");
    EXPECT_EQ(SetAttribute(Hex8(certificates[0])),
              "Error: Error CKR_ATTRIBUTE_READ_ONLY occured while setting object attribute value");
}
