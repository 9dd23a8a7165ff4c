// Hexadecimal text both ways: parsing arbitrary text into bytes (plain and
// field form) and writing arbitrary bytes as text, whole or into a fixed buffer.
#include "FuzzSupport.h"

#include "vocab/HexText.h"

namespace
{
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

// What HexToBytes must give: the text up to its first NUL, an odd last
// character ignored, every other character a digit, at least one character.
bool Expected(const wxString& text, std::vector<CK_BYTE>& bytes)
{
    std::vector<uint32_t> chars;
    for (wxUniChar c : text)
    {
        if (c.GetValue() == 0)
            break;
        chars.push_back(c.GetValue());
    }
    bytes.clear();
    if (chars.empty())
        return false;
    for (size_t i = 0; i + 1 < chars.size(); i += 2)
    {
        const int high = Digit(chars[i]), low = Digit(chars[i + 1]);
        if (high < 0 || low < 0)
        {
            bytes.clear();
            return false;
        }
        bytes.push_back(CK_BYTE(high * 16 + low));
    }
    return true;
}

void CheckParse(const wxString& text)
{
    std::vector<CK_BYTE> expected;
    const bool valid = Expected(text, expected);

    std::vector<CK_BYTE> bytes = {0xAA};
    FUZZ_CHECK(HexToBytes(text, bytes) == valid);
    FUZZ_CHECK(valid ? bytes == expected : bytes.empty());

    // The buffer form writes into exactly half the text's length (heap, so
    // that a write past it is caught) and leaves the length alone on failure.
    size_t n = 0;
    for (wxUniChar c : text)
    {
        if (c.GetValue() == 0)
            break;
        ++n;
    }
    std::vector<CK_BYTE> buffer(n / 2);
    CK_ULONG length = 12345;
    FUZZ_CHECK(HexToBytes(text, buffer.data(), length) == valid);
    if (valid)
        FUZZ_CHECK(length == expected.size() && std::equal(expected.begin(), expected.end(), buffer.begin()));
    else
        FUZZ_CHECK(length == 12345);
}

void CheckField(const wxString& text)
{
    wxString compact;
    for (wxUniChar c : text)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
            compact += c;
    std::vector<CK_BYTE> expected;
    const bool valid = Expected(compact, expected);
    std::vector<CK_BYTE> bytes = {0xAA};
    FUZZ_CHECK(HexFieldToBytes(text, bytes) == valid);
    FUZZ_CHECK(valid ? bytes == expected : bytes.empty());
}

void CheckWrite(const std::vector<CK_BYTE>& bytes, size_t capacity)
{
    const wxString hex = BytesToHex(bytes.data(), bytes.size());
    FUZZ_CHECK(hex.length() == 2 * bytes.size());
    for (wxUniChar c : hex)
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    std::vector<CK_BYTE> back;
    FUZZ_CHECK(HexToBytes(hex, back) == !bytes.empty());
    FUZZ_CHECK(back == bytes);
    FUZZ_CHECK(BytesToHex(nullptr, bytes.size()).empty());

    // Fixed buffer: NUL-terminated, whole bytes only, never past capacity.
    std::vector<wxChar> out(capacity == 0 ? 1 : capacity, wxChar('#'));
    BytesToHexBuffer(bytes.data(), bytes.size(), out.data(), capacity);
    if (capacity == 0)
    {
        FUZZ_CHECK(out[0] == wxChar('#'));
        return;
    }
    const size_t fit = std::min(bytes.size(), (capacity - 1) / 2);
    FUZZ_CHECK(out[2 * fit] == 0);
    FUZZ_CHECK(wxString(out.data(), 2 * fit) == hex.Left(2 * fit));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const size_t capacity = in.Byte();
    const wxString text = in.Text(4096);
    CheckParse(text);
    CheckField(text);
    CheckWrite(in.Rest(), capacity);
    return 0;
}
