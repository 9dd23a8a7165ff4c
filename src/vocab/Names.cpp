// Constant-name lookups. Known values give their table name; other values are
// written in hexadecimal (or decimal where the text calls for it).
#include "vocab/Names.h"
#include "vocab/HexText.h"
#include "vocab/NameTables.h"

#include <initializer_list>
#include <unordered_map>

namespace
{
// Vendor-defined values (bit 31 set) are sought only in the vendor table, all other
// values only in the standard one.
const wchar_t* FindSplit(const NameTable& standard, const NameTable& vendor, CK_ULONG value)
{
    return NameTables::Find((value & CKM_VENDOR_DEFINED) ? vendor : standard, value);
}

// The standard table's row first; the names of PKCS#11 3.0 and 3.1 only for values
// it does not know, so that no name shown before changes.
const wchar_t* FindWithV3(const wchar_t* name, const NameTable& v3, CK_ULONG value)
{
    return name ? name : NameTables::Find(v3, value);
}

wxString NameOr(const wchar_t* name, const wchar_t* unknownPrefix, CK_ULONG value)
{
    if (name)
        return wxString(name);
    return unknownPrefix + Hex8(value);
}

wxString ChoiceName(CK_ULONG value, std::initializer_list<const wchar_t*> names)
{
    if (value < names.size())
        return wxString(names.begin()[value]);
    return Hex8(value);
}

wxString ChoiceNameOrDecimal(CK_ULONG value, std::initializer_list<const wchar_t*> names)
{
    if (value < names.size())
        return wxString(names.begin()[value]);
    return wxString::Format("%llu", static_cast<unsigned long long>(value));
}
} // namespace

// Both are written digit by digit: they fill every log record and every line
// of the slot tree, and printf-style formatting costs thousands of instructions.
void AppendHex8(wxString& text, CK_ULONG value)
{
    wchar_t buffer[2 + 2 * sizeof(CK_ULONG)];
    wchar_t* end = buffer + sizeof buffer / sizeof buffer[0];
    wchar_t* p = end;
    int count = 0;
    do
    {
        *--p = HexDigitChar(value);
        value >>= 4;
        ++count;
    } while (value != 0 || count < 8);
    *--p = L'x';
    *--p = L'0';
    text.append(p, static_cast<size_t>(end - p));
}

void AppendSignedDec(wxString& text, CK_ULONG value)
{
    const long long signedValue = static_cast<long long>(value);
    unsigned long long magnitude = signedValue < 0 ? 0ULL - static_cast<unsigned long long>(signedValue)
                                                   : static_cast<unsigned long long>(signedValue);
    wchar_t buffer[24];
    wchar_t* end = buffer + sizeof buffer / sizeof buffer[0];
    wchar_t* p = end;
    do
    {
        *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (signedValue < 0)
        *--p = L'-';
    text.append(p, static_cast<size_t>(end - p));
}

wxString Hex8(CK_ULONG value)
{
    wxString text;
    AppendHex8(text, value);
    return text;
}

wxString SignedDec(CK_ULONG value)
{
    wxString text;
    AppendSignedDec(text, value);
    return text;
}

wxString AttributeTypeName(CK_ATTRIBUTE_TYPE type)
{
    const wchar_t* name = FindWithV3(FindSplit(NameTables::StandardAttributes, NameTables::VendorAttributes, type),
                                     NameTables::V3Attributes, type);
    return NameOr(FindWithV3(name, NameTables::TrustAttributes, type), L"Uknown Attribute Type ", type);
}

wxString KeyTypeName(CK_KEY_TYPE type)
{
    return NameOr(FindWithV3(NameTables::Find(NameTables::KeyTypes, type), NameTables::V3KeyTypes, type),
                  L"Uknown Key Type ", type);
}

wxString HWFeatureTypeName(CK_HW_FEATURE_TYPE type)
{
    return NameOr(FindSplit(NameTables::StandardHWFeatures, NameTables::VendorHWFeatures, type),
                  L"Uknown HW feature Type ", type);
}

wxString ObjectClassName(CK_OBJECT_CLASS cls)
{
    // The v3 classes all come after CKO_DOMAIN_PARAMETERS.
    if (const wchar_t* name = NameTables::Find(NameTables::V3ObjectClasses, cls))
        return wxString(name);
    if (const wchar_t* name = NameTables::Find(NameTables::VendorObjectClasses, cls))
        return wxString(name);
    return ChoiceName(cls, {L"CKO_DATA", L"CKO_CERTIFICATE", L"CKO_PUBLIC_KEY", L"CKO_PRIVATE_KEY",
                            L"CKO_SECRET_KEY", L"CKO_HW_FEATURE", L"CKO_DOMAIN_PARAMETERS"});
}

wxString ProfileName(CK_ULONG profile)
{
    if (const wchar_t* name = NameTables::Find(NameTables::Profiles, profile))
        return wxString(name);
    return Hex8(profile);
}

wxString TrustValueName(CK_ULONG trust)
{
    if (const wchar_t* name = NameTables::Find(NameTables::TrustValues, trust))
        return wxString(name);
    return Hex8(trust);
}

wxString AssertionTypeName(CK_ULONG type)
{
    if (const wchar_t* name = NameTables::Find(NameTables::AssertionTypes, type))
        return wxString(name);
    return Hex8(type);
}

wxString CertificateTypeName(CK_CERTIFICATE_TYPE type)
{
    return ChoiceName(type, {L"CKC_X_509", L"CKC_X_509_ATTR_CERT", L"CKC_WTLS"});
}

wxString CertificateCategoryName(CK_ULONG category)
{
    return ChoiceNameOrDecimal(category, {L"UNSPECIFIED", L"TOKEN_USER", L"AUTHORITY", L"OTHER_ENTITY"});
}

wxString SecurityDomainName(CK_ULONG domain)
{
    return ChoiceNameOrDecimal(domain, {L"UNSPECIFIED", L"MANUFACTURER", L"OPERATOR", L"THIRD_PARTY"});
}

wxString TokenFlagsText(CK_FLAGS flags)
{
    wxString text;
    CK_FLAGS remaining = flags;
    for (const NameRow& row : NameTables::TokenFlags)
    {
        if (remaining & row.value)
        {
            text += row.name;
            text += ' ';
            remaining &= ~row.value;
        }
    }
    if (remaining)
        text += Hex8(remaining);
    return text;
}

wxString ReturnCodeText(CK_RV rv)
{
    if (rv == CKR_OK)
        return L"No error";
    const wchar_t* name = FindWithV3(NameTables::Find(NameTables::ReturnCodes, rv), NameTables::V3ReturnCodes, rv);
    if (name)
        return wxString(name);
    return Hex8(rv);
}

wxString MechanismName(CK_MECHANISM_TYPE type)
{
    // A module reports this for a key it did not generate.
    if (type == CK_UNAVAILABLE_INFORMATION)
        return L"CK_UNAVAILABLE_INFORMATION";
    return NameOr(FindWithV3(FindSplit(NameTables::StandardMechanisms, NameTables::VendorMechanisms, type),
                             NameTables::V3Mechanisms, type),
                  L"Uknown mechanism ", type);
}

std::string_view MechanismNameUtf8(CK_MECHANISM_TYPE type, std::string& other)
{
    // Every name the tables give, as MechanismName finds it: the standard or
    // the vendor table by the value's vendor bit, then the names of PKCS#11
    // 3.0 and 3.1; within a table the first row of a value.
    static const std::unordered_map<CK_ULONG, std::string> names = [] {
        std::unordered_map<CK_ULONG, std::string> made;
        const auto add = [&made](const NameTable& table, int vendorBit) {
            for (std::size_t i = 0; i < table.size; ++i)
            {
                const NameRow& row = table.rows[i];
                const int vendor = (row.value & CKM_VENDOR_DEFINED) ? 1 : 0;
                if (vendorBit < 0 || vendor == vendorBit)
                    made.emplace(row.value, wxString(row.name).utf8_string());
            }
        };
        add(NameTables::StandardMechanisms, 0);
        add(NameTables::VendorMechanisms, 1);
        add(NameTables::V3Mechanisms, -1);
        return made;
    }();
    if (type != CK_UNAVAILABLE_INFORMATION)
        if (const auto found = names.find(type); found != names.end())
            return found->second;
    other = MechanismName(type).utf8_string();
    return other;
}

bool MechanismDigestLength(CK_MECHANISM_TYPE type, CK_ULONG& length)
{
    for (const DigestLengthRow& row : NameTables::DigestLengths)
    {
        if (row.mechanism == type)
        {
            length = row.length;
            return true;
        }
    }
    length = 0;
    return false;
}
