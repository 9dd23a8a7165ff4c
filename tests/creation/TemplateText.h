// Templates written out for comparison: one "NAME=HEX" line per entry, with
// "NAME=(null)" for a null value of length 0.
#pragma once

#include "creation/OwnedTemplate.h"
#include "vocab/SecureBytes.h"

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

std::vector<std::string> TemplateLines(const OwnedTemplate& attributes);
// Hexadecimal of a CK_ULONG as this platform stores it (eight bytes, low first).
std::string ULongHex(CK_ULONG value);
// Upper-case hexadecimal of bytes.
std::string Hex(const std::vector<unsigned char>& bytes);
std::string Hex(const std::string& bytes);
std::string Hex(const SecureBytes& bytes);
