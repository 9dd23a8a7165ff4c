/*
 * Decodes a private key with OpenSSL's decoder, checks an optional certificate against it and
 * fills the contents that the PKCS#12 import also uses. The decoder asks for a password through a
 * callback, and the record of that request is what separates an encrypted key from data that is no
 * key at all. Both public functions go through the same decoding step and leave OpenSSL's error
 * queue empty.
 */
#include "creation/KeyFileParsing.h"

#include "creation/CertificateParsing.h"
#include "creation/OpenSslHandles.h"

#include <openssl/decoder.h>
#include <openssl/err.h>

#include <climits>
#include <cstring>

namespace {

struct DecoderDeleter { void operator()(OSSL_DECODER_CTX* p) const { OSSL_DECODER_CTX_free(p); } };

// What the decoder's passphrase callback saw.
struct Passphrase
{
    const char* password = nullptr;   // null: none given
    bool asked = false;
};

int GivePassphrase(char* pass, size_t size, size_t* length, const OSSL_PARAM[], void* arg)
{
    auto* passphrase = static_cast<Passphrase*>(arg);
    // Set before the password is looked at, so the request is recorded even when there is none to
    // give.
    passphrase->asked = true;
    if (!passphrase->password)
        return 0;
    const size_t given = std::strlen(passphrase->password);
    // A password longer than OpenSSL's buffer is refused, not cut short. The decoding then fails
    // and Parse reports BadPassword.
    if (given > size)
        return 0;
    std::memcpy(pass, passphrase->password, given);
    *length = given;
    return 1;
}

// The private key of the bytes, in any input form and structure OpenSSL
// decodes; null when there is none (`asked` tells whether it needed a password).
PkeyPtr DecodeKey(const CK_BYTE* data, size_t size, Passphrase& passphrase)
{
    if (size == 0 || size > static_cast<size_t>(INT_MAX))
        return nullptr;
    EVP_PKEY* key = nullptr;
    // The null arguments leave input form, structure and key type open, so one decoder covers PEM
    // and DER. The selection asks for a private key.
    std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter> decoder(OSSL_DECODER_CTX_new_for_pkey(
        &key, nullptr, nullptr, nullptr, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr));
    if (!decoder || OSSL_DECODER_CTX_get_num_decoders(decoder.get()) == 0 ||
        OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), GivePassphrase, &passphrase) != 1)
        return nullptr;
    const unsigned char* p = data;
    size_t left = size;
    if (OSSL_DECODER_from_data(decoder.get(), &p, &left) != 1)
    {
        // A failed decode may still have set `key`; freeing null is harmless.
        EVP_PKEY_free(key);
        return nullptr;
    }
    return PkeyPtr(key);
}

KeyFileStatus Parse(const CK_BYTE* data, size_t size, const char* password, const CK_BYTE* certificate,
                    size_t certificateSize, Pkcs12Contents& contents)
{
    Passphrase passphrase;
    passphrase.password = password;
    PkeyPtr key = DecodeKey(data, size, passphrase);
    if (!key)
    {
        // No request for a password means that nothing encrypted was recognised. After a request,
        // the status depends on whether the caller had supplied a password.
        if (!passphrase.asked)
            return KeyFileStatus::NotAKeyFile;
        return password ? KeyFileStatus::BadPassword : KeyFileStatus::PasswordNeeded;
    }
    if (!ReadPrivateKey(key.get(), contents))
        return KeyFileStatus::UnknownKeyType;
    if (!certificate)
        return KeyFileStatus::Ok;
    X509Ptr parsed;
    // A certificate that was given but is empty skips the parsing and ends as BadCertificate,
    // unlike a null pointer, which means that none was given.
    if (certificateSize > 0)
    {
        parsed = ParseCertificate(certificate, certificateSize, CertificateFormat::Der);
        if (!parsed)
            parsed = ParseCertificate(certificate, certificateSize, CertificateFormat::Text);
    }
    if (!parsed || !ReadCertificateParts(parsed.get(), contents.certificate))
        return KeyFileStatus::BadCertificate;
    const EVP_PKEY* own = X509_get0_pubkey(parsed.get());
    if (!own || EVP_PKEY_eq(own, key.get()) != 1)
        return KeyFileStatus::CertificateMismatch;
    return KeyFileStatus::Ok;
}

} // namespace

bool IsKeyFile(const CK_BYTE* data, size_t size)
{
    Passphrase passphrase;
    const bool decoded = DecodeKey(data, size, passphrase) != nullptr;
    ERR_clear_error();
    // No password is supplied here, so an encrypted key cannot decode; having been asked for one
    // is the sign that it is there.
    return decoded || passphrase.asked;
}

KeyFileStatus ParseKeyFile(const CK_BYTE* data, size_t size, const char* password, const CK_BYTE* certificate,
                           size_t certificateSize, Pkcs12Contents& contents)
{
    contents = Pkcs12Contents();
    const KeyFileStatus status = Parse(data, size, password, certificate, certificateSize, contents);
    if (status != KeyFileStatus::Ok)
        contents = Pkcs12Contents();   // no half-read key stays behind
    // Errors from attempts that failed on the way would otherwise stay queued and could be
    // mistaken for the result of a later OpenSSL call.
    ERR_clear_error();
    return status;
}
