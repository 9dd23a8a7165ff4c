#include "creation/CryptoProviders.h"

#include <openssl/err.h>
#include <openssl/provider.h>

bool LoadCryptoProviders()
{
    // Loading a provider explicitly stops OpenSSL from loading the default one
    // on its own, so both are loaded here. They stay until the process ends.
    static OSSL_PROVIDER* const defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    static OSSL_PROVIDER* const legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    (void)defaultProvider;
    ERR_clear_error();
    return legacyProvider != nullptr;
}
