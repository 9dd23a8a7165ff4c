/*
 * Turns templates and byte strings into text that tests can compare with literals. The functions
 * share BytesToHex, so a template line and a separately built expected value have the same
 * hexadecimal form.
 */
#include "TemplateText.h"

#include "vocab/HexText.h"
#include "vocab/Names.h"

std::vector<std::string> TemplateLines(const OwnedTemplate& attributes)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < attributes.size(); ++i)
    {
        const CK_ATTRIBUTE& entry = attributes[i];
        std::string line = "CKA_" + AttributeTypeName(entry.type).ToStdString() + "=";
        // A null pointer with a length stays visible: length 4 gives "(null, length 4)", while a
        // non-null pointer of length 0 leaves the text after "=" to BytesToHex.
        if (entry.pValue == nullptr)
            line += entry.ulValueLen == 0 ? "(null)" : "(null, length " + std::to_string(entry.ulValueLen) + ")";
        else
            line += BytesToHex(static_cast<const CK_BYTE*>(entry.pValue), entry.ulValueLen).ToStdString();
        lines.push_back(line);
    }
    return lines;
}

std::string ULongHex(CK_ULONG value)
{
    // The bytes are taken in memory order, so 3 becomes 0300000000000000, not 0000000000000003.
    return BytesToHex(reinterpret_cast<const CK_BYTE*>(&value), sizeof value).ToStdString();
}

std::string Hex(const std::vector<unsigned char>& bytes)
{
    return BytesToHex(bytes.data(), bytes.size()).ToStdString();
}

std::string Hex(const std::string& bytes)
{
    return BytesToHex(reinterpret_cast<const CK_BYTE*>(bytes.data()), bytes.size()).ToStdString();
}

std::string Hex(const SecureBytes& bytes)
{
    return BytesToHex(bytes.data(), bytes.size()).ToStdString();
}
