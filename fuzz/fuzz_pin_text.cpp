// PIN text to bytes, plain and hexadecimal: the status and the bytes against an
// independent reading of the text.
#include "FuzzSupport.h"

#include "vocab/PinText.h"

namespace
{
// Takes the whole code point, so a digit outside ASCII gives -1 instead of being cut down to a
// byte that looks valid.
int Digit(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// The order of the tests decides the status: "xyz" is OddDigits although no character is a digit,
// and "1g" is BadDigits. Text of blanks alone is BadDigits.
PinTextStatus ExpectedHex(const wxString& text, std::vector<CK_BYTE>& bytes)
{
    std::vector<uint32_t> digits;
    for (wxUniChar c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            digits.push_back(c.GetValue());
    bytes.clear();
    if (digits.empty())
        return PinTextStatus::BadDigits;
    if (digits.size() % 2 != 0)
        return PinTextStatus::OddDigits;
    for (size_t i = 0; i < digits.size(); i += 2)
    {
        const int high = Digit(digits[i]), low = Digit(digits[i + 1]);
        if (high < 0 || low < 0)
        {
            // Earlier pairs may already be stored: "12g4" has pushed 0x12 when it fails, and a
            // failure must yield no bytes.
            bytes.clear();
            return PinTextStatus::BadDigits;
        }
        bytes.push_back(CK_BYTE(high * 16 + low));
    }
    return PinTextStatus::Ok;
}

bool Holds(const SecureBytes& pin, const std::vector<CK_BYTE>& bytes)
{
    // memcmp is skipped for empty contents, where data() may be null.
    return pin.size() == bytes.size() && (bytes.empty() || std::memcmp(pin.data(), bytes.data(), bytes.size()) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const wxString text = in.Text(1024);

    // A previous PIN in the buffer must never survive a new conversion.
    SecureBytes pin(reinterpret_cast<const CK_BYTE*>("old"), 3);
    FUZZ_CHECK(PinTextToBytes(text, false, pin) == PinTextStatus::Ok);
    const wxScopedCharBuffer utf8 = text.utf8_str();
    FUZZ_CHECK(Holds(pin, std::vector<CK_BYTE>(utf8.data(), utf8.data() + utf8.length())));
    // An empty PIN is passed on as a null pointer, not as a pointer to zero bytes.
    FUZZ_CHECK(PinPointer(pin) == (text.empty() ? nullptr : pin.data()));
    FUZZ_CHECK(PinLength(pin) == pin.size());

    std::vector<CK_BYTE> expected;
    // Empty text is a valid empty PIN even in hexadecimal form, so it bypasses ExpectedHex, which
    // would answer BadDigits.
    const PinTextStatus expectedStatus = text.empty() ? PinTextStatus::Ok : ExpectedHex(text, expected);
    SecureBytes hexPin(reinterpret_cast<const CK_BYTE*>("old"), 3);
    FUZZ_CHECK(PinTextToBytes(text, true, hexPin) == expectedStatus);
    // After a failure expected is empty, so this also proves that the old content is gone.
    FUZZ_CHECK(Holds(hexPin, expected));

    wxString copy = text;
    WipeText(copy);
    FUZZ_CHECK(copy.empty());
    return 0;
}
