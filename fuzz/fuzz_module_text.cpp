// Text fields as a module fills them (CK_INFO, slot and token descriptions,
// labels, text in call records): arbitrary bytes decoded with and without
// trimming. Valid UTF-8
// gives exactly its characters, anything else gives empty text, and every
// resulting text holds only Unicode scalar values.
#include "FuzzSupport.h"

#include "cryptoki/FixedText.h"
#include "vocab/Utf8Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // Exactly the field's bytes on the heap, so that a read past it is caught.
    std::vector<CK_UTF8CHAR> field(data, data + size);
    std::u32string expected;
    const bool valid = DecodeUtf8(field.data(), field.size(), expected);
    const auto* chars = reinterpret_cast<const char*>(field.data());
    FUZZ_CHECK(IsStrictUtf8(chars, field.size()) == valid);
    const wxString strict = StrictUtf8(chars, field.size());
    FUZZ_CHECK(valid ? SameText(strict, expected) : strict.empty());

    const wxString whole = FixedFieldText(field.data(), field.size(), false);
    const wxString trimmed = FixedFieldText(field.data(), field.size(), true);
    FUZZ_CHECK(HoldsOnlyScalarValues(whole));
    FUZZ_CHECK(HoldsOnlyScalarValues(trimmed));
    if (!valid)
    {
        FUZZ_CHECK(whole.empty() && trimmed.empty());
        return 0;
    }
    FUZZ_CHECK(SameText(whole, expected));
    while (!expected.empty() && expected.back() == U' ')
        expected.pop_back();
    FUZZ_CHECK(SameText(trimmed, expected));

    // The fixed-size forms used for the structures' arrays.
    if (size >= 32)
    {
        CK_UTF8CHAR label[32];
        std::memcpy(label, data, sizeof label);
        FUZZ_CHECK(HoldsOnlyScalarValues(FixedFieldText(label, true)));
    }
    return 0;
}
