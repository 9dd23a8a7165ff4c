/*
 * Builds a p11-kit URI object in memory, fills in the token's fields and any object attributes,
 * then has p11-kit format it as text. A failure at any step gives an empty string. The URI object
 * is held by a smart pointer, so each early return frees it.
 */
#include "vocab/Pkcs11Uri.h"

#include <p11-kit/uri.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct UriDeleter { void operator()(P11KitUri* uri) const { p11_kit_uri_free(uri); } };
using UriPtr = std::unique_ptr<P11KitUri, UriDeleter>;

// A URI holding the token's four identifying fields (the others are not part of a URI).
UriPtr TokenPart(const CK_TOKEN_INFO& token)
{
    UriPtr uri(p11_kit_uri_new());
    if (!uri)
        return uri;
    // This points into the URI itself, so the copies below fill the URI directly and the pointer
    // must not be freed.
    CK_TOKEN_INFO* info = p11_kit_uri_get_token_info(uri.get());
    // Token fields are fixed-size and blank-padded without a terminating zero, hence copies by
    // field size and not string functions.
    std::memcpy(info->label, token.label, sizeof info->label);
    std::memcpy(info->manufacturerID, token.manufacturerID, sizeof info->manufacturerID);
    std::memcpy(info->model, token.model, sizeof info->model);
    std::memcpy(info->serialNumber, token.serialNumber, sizeof info->serialNumber);
    return uri;
}

std::string Format(P11KitUri* uri, P11KitUriType type)
{
    char* text = nullptr;
    if (p11_kit_uri_format(uri, type, &text) != P11_KIT_URI_OK || !text)
        return std::string();
    std::string result(text);
    // p11-kit allocates the text and leaves it to the caller to free.
    std::free(text);
    return result;
}

bool SetAttribute(P11KitUri* uri, CK_ATTRIBUTE_TYPE type, const void* value, size_t length)
{
    // The cast is needed because CK_ATTRIBUTE holds a non-const pointer.
    CK_ATTRIBUTE attribute = {type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
    return p11_kit_uri_set_attribute(uri, &attribute) == P11_KIT_URI_OK;
}

} // namespace

std::string TokenUri(const CK_TOKEN_INFO& token)
{
    UriPtr uri = TokenPart(token);
    return uri ? Format(uri.get(), P11_KIT_URI_FOR_TOKEN) : std::string();
}

std::string ObjectUri(const CK_TOKEN_INFO& token, const ObjectUriParts& object)
{
    UriPtr uri = TokenPart(token);
    if (!uri)
        return std::string();
    // A part that is present but cannot be set fails the whole URI, so no URI silently lacks it.
    if (object.label && !SetAttribute(uri.get(), CKA_LABEL, object.label->data(), object.label->size()))
        return std::string();
    if (object.id && !SetAttribute(uri.get(), CKA_ID, object.id->data(), object.id->size()))
        return std::string();
    if (object.objectClass)
    {
        const CK_OBJECT_CLASS objectClass = *object.objectClass;
        if (!SetAttribute(uri.get(), CKA_CLASS, &objectClass, sizeof objectClass))
            return std::string();
    }
    return Format(uri.get(), P11_KIT_URI_FOR_OBJECT_ON_TOKEN);
}
