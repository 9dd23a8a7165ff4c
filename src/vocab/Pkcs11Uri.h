// PKCS#11 URIs of tokens and objects, formatted by p11-kit's URI functions.
#pragma once

#include <p11-kit/pkcs11.h>

#include <optional>
#include <string>
#include <vector>

// What an object node can say about its object; absent parts stay out of the URI.
struct ObjectUriParts
{
    std::optional<std::string> label;            // CKA_LABEL, as the module stores it (UTF-8)
    std::optional<std::vector<CK_BYTE>> id;      // CKA_ID
    std::optional<CK_OBJECT_CLASS> objectClass;  // CKA_CLASS
};

// "pkcs11:" with the token's label, manufacturer, model and serial number;
// empty when p11-kit cannot format it.
std::string TokenUri(const CK_TOKEN_INFO& token);
// The token's parts followed by the object's label, ID and type.
std::string ObjectUri(const CK_TOKEN_INFO& token, const ObjectUriParts& object);
