// Owners of the OpenSSL objects that the imports use, so that every object,
// number and encoding buffer is released on every path.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

struct X509Deleter { void operator()(X509* p) const { X509_free(p); } };
struct Pkcs12Deleter { void operator()(PKCS12* p) const { PKCS12_free(p); } };
struct PkeyDeleter { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct BioDeleter { void operator()(BIO* p) const { BIO_free_all(p); } };
struct BignumDeleter { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
struct X509StackDeleter { void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); } };
struct OpenSslBufferDeleter { void operator()(unsigned char* p) const { OPENSSL_free(p); } };

using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;
// Output of an i2d_ call that allocated it.
using OpenSslBuffer = std::unique_ptr<unsigned char, OpenSslBufferDeleter>;
