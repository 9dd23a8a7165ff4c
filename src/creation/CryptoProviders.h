// OpenSSL providers the program needs: the default one and the legacy one, which
// holds the RC2 and single-DES ciphers that older PKCS#12 files still use.
#pragma once

// Loads both providers into the default library context, once. Returns true
// when the legacy provider is available (the default one always loads).
bool LoadCryptoProviders();
