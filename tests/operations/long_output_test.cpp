// Long hexadecimal texts in the pages' multi-line fields, at the window's
// starting size: they wrap inside the field.
#include "OperationFixture.h"

#include "core/LoadedModule.h"
#include "creation/SetAttributePage.h"
#include "objects/ObjectsPage.h"
#include "operations/DigestPage.h"
#include "operations/KeyOperationPage.h"
#include "operations/RandomPage.h"
#include "ui/Ids.h"
#include "vocab/HexText.h"

#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace {

enum { SIGN = 0, VERIFY = 1, ENCRYPT = 2, DECRYPT = 3 };

class LongOutputTest : public OperationTest
{
protected:
    // The main window shown at its starting size.
    void ShowFrame()
    {
        frame->Show();
        ASSERT_TRUE(WaitUntil([&] { return frame->GetSize() == wxSize(661, 552); }));
    }

    void Settle() { WaitUntil([] { return false; }, 150); }

    wxString Generate(const wxString& length)
    {
        frame->randomPage->lengthText->SetValue(length);
        prompts().Clear();
        Click(ID_GENERATE_RANDOM);
        return prompts().Last();
    }
};

} // namespace

TEST_F(LongOutputTest, LongHexadecimalWrapsInsideEveryMultiLineField)
{
    StartLoggedIn();
    ShowFrame();
    CK_OBJECT_HANDLE publicKey = 0;
    const CK_OBJECT_HANDLE privateKey = MakeRsaPair(publicKey, false, 2048);
    // A 2048-bit RSA signature: 512 digits, one word for a word-wrapping field.
    ASSERT_EQ(Perform(SIGN, "CKM_SHA256_RSA_PKCS", privateKey, "0102"), "");
    ASSERT_EQ(Output().length(), 512u);
    // 4,096 random bytes.
    ASSERT_EQ(Generate("4096"), "");
    ASSERT_EQ(frame->randomPage->randomResult->GetValue().length(), 8192u);

    SetAttributePage* attributes = frame->setAttributePage;
    attributes->rows.Show(SetAttributePage::kTextRow, false);
    attributes->rows.Show(SetAttributePage::kBoolRow, false);
    attributes->rows.Show(SetAttributePage::kHexRow, true);
    RelayoutPage(attributes);

    const wxString typed = BytesToHex(Bytes(Output()));   // 512 digits typed into the input fields
    struct Field
    {
        const char* name;
        int page;
        wxTextCtrl* field;
        wxString text;   // empty: the field keeps the output the command put there
    };
    const Field fields[] = {
        {"key operation output", PAGE_KEY_OPERATION, frame->keyOperationPage->outputText, ""},
        {"random output", PAGE_RANDOM, frame->randomPage->randomResult, ""},
        {"key operation input", PAGE_KEY_OPERATION, frame->keyOperationPage->inputText, typed},
        {"digest input", PAGE_DIGEST, frame->digestPage->inputText, typed},
        {"attribute value", PAGE_OBJECTS, frame->objectsPage->valueText, typed},
        {"hexadecimal attribute value", PAGE_SET_ATTRIBUTES, attributes->hexValue, typed},
    };
    for (const Field& f : fields)
    {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(f.field->HasFlag(wxTE_CHARWRAP));
        frame->ShowPage(f.page);
        if (!f.text.empty())
            f.field->ChangeValue(f.text);
        f.field->ShowPosition(0);
        Settle();
        const wxString text = f.field->GetValue();
        ASSERT_GE(text.length(), 512u);
        // Where the field draws the first and the last digit: the last lies lower,
        // and inside the field's width rather than past its right edge.
        const wxPoint first = f.field->PositionToCoords(0);
        const wxPoint last = f.field->PositionToCoords(text.length() - 1);
        const int width = f.field->GetClientSize().x;
        ASSERT_GT(width, 100);
        EXPECT_GT(last.y, first.y) << "one line";
        EXPECT_GE(last.x, 0);
        EXPECT_LT(last.x, width) << "the last digit lies past the field's right edge";
    }
}
