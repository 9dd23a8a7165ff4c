/*
 * Builds the PKCS#11 attribute templates for certificates, data objects, secret keys and RSA or EC
 * key pairs. Each public function fills a fresh OwnedTemplate from plain field structs and returns
 * it; no module call is made here. The private and public key templates share one head, then add
 * the key's components, then either the caller's manual flags or a fixed default set. An attribute
 * left out of a template is left to the module, so whether an empty field is skipped or added as
 * an empty value makes a difference.
 */
#include "creation/CreationTemplates.h"

namespace {

// CLASS, KEY_TYPE, TOKEN, LABEL, ID, SUBJECT: the head of every key template.
void AddKeyHead(OwnedTemplate& t, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType, const Pkcs12Shared& shared)
{
    t.AddULong(CKA_CLASS, objectClass);
    t.AddULong(CKA_KEY_TYPE, keyType);
    t.AddBool(CKA_TOKEN, true);
    // Label, ID and subject are added even when empty. The same three values go into the private
    // key, public key and certificate templates, and the common CKA_ID is what lets applications
    // match these objects.
    t.AddBytes(CKA_LABEL, shared.label);
    t.AddBytes(CKA_ID, shared.id);
    t.AddBytes(CKA_SUBJECT, shared.subject);
}

// The seven boxes of "Set private authorizations manually", after CKA_PRIVATE.
void AddManualPrivateFlags(OwnedTemplate& t, const PrivateKeyFlags& flags)
{
    t.AddBool(CKA_DERIVE, flags.derive);
    t.AddBool(CKA_SENSITIVE, flags.sensitive);
    t.AddBool(CKA_SIGN, flags.sign);
    t.AddBool(CKA_SIGN_RECOVER, flags.signRecover);
    t.AddBool(CKA_DECRYPT, flags.decrypt);
    t.AddBool(CKA_UNWRAP, flags.unwrap);
    t.AddBool(CKA_EXTRACTABLE, flags.extractable);
}

// Unlike the private counterpart, this one adds CKA_PRIVATE itself, so callers must not add it as
// well or the attribute would appear twice.
void AddManualPublicFlags(OwnedTemplate& t, const PublicKeyFlags& flags)
{
    t.AddBool(CKA_PRIVATE, flags.isPrivate);
    t.AddBool(CKA_VERIFY, flags.verify);
    t.AddBool(CKA_VERIFY_RECOVER, flags.verifyRecover);
    t.AddBool(CKA_DERIVE, flags.derive);
    t.AddBool(CKA_ENCRYPT, flags.encrypt);
    t.AddBool(CKA_WRAP, flags.wrap);
}

} // namespace

// Value and subject go in whatever they hold, while label, ID, issuer and serial number are left
// out when empty.
OwnedTemplate CertificateTemplate(const CertificateFields& fields)
{
    OwnedTemplate t;
    t.AddULong(CKA_CLASS, CKO_CERTIFICATE);
    t.AddULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    t.AddBool(CKA_TOKEN, fields.inToken);
    t.AddBytes(CKA_VALUE, fields.value);
    t.AddBytes(CKA_SUBJECT, fields.subject);
    if (!fields.label.empty())
        t.AddBytes(CKA_LABEL, fields.label);
    if (!fields.id.empty())
        t.AddBytes(CKA_ID, fields.id);
    if (!fields.issuer.empty())
        t.AddBytes(CKA_ISSUER, fields.issuer);
    if (!fields.serial.empty())
        t.AddBytes(CKA_SERIAL_NUMBER, fields.serial);
    return t;
}

// The three booleans are stated in every case, so the module's defaults do not apply to them. An
// empty value gives an object template without CKA_VALUE rather than one with a zero-length value.
OwnedTemplate DataObjectTemplate(const DataObjectFields& fields)
{
    OwnedTemplate t;
    t.AddULong(CKA_CLASS, CKO_DATA);
    t.AddBool(CKA_TOKEN, fields.inToken);
    t.AddBool(CKA_PRIVATE, fields.isPrivate);
    t.AddBool(CKA_MODIFIABLE, fields.isModifiable);
    if (!fields.label.empty())
        t.AddBytes(CKA_LABEL, fields.label);
    if (!fields.application.empty())
        t.AddBytes(CKA_APPLICATION, fields.application);
    if (!fields.objectId.empty())
        t.AddBytes(CKA_OBJECT_ID, fields.objectId);
    if (!fields.value.empty())
        t.AddBytes(CKA_VALUE, fields.value);
    return t;
}

// Carries neither CKA_CLASS nor usage flags; a caller that needs them has to supply them.
OwnedTemplate SecretKeyTemplate(const SecretKeyFields& fields)
{
    OwnedTemplate t;
    t.AddBool(CKA_TOKEN, fields.inToken);
    t.AddBool(CKA_PRIVATE, fields.isPrivate);
    // The flag decides, not the number: with withLength set, a length of 0 is still added, and
    // without it a length of 32 is ignored. The key type follows the same rule.
    if (fields.withLength)
        t.AddULong(CKA_VALUE_LEN, fields.length);
    if (fields.withKeyType)
        t.AddULong(CKA_KEY_TYPE, fields.keyType);
    if (!fields.label.empty())
        t.AddBytes(CKA_LABEL, fields.label);
    if (!fields.id.empty())
        t.AddBytes(CKA_ID, fields.id);
    return t;
}

// Adds the modulus, both exponents and all five CRT values without checking for empty ones, so the
// caller must supply the complete set.
OwnedTemplate RsaPrivateKeyTemplate(const RsaComponents& key, const Pkcs12Shared& shared, const PrivateKeyFlags& flags)
{
    OwnedTemplate t;
    AddKeyHead(t, CKO_PRIVATE_KEY, CKK_RSA, shared);
    t.AddBytes(CKA_MODULUS, key.modulus);
    t.AddBytes(CKA_PUBLIC_EXPONENT, key.publicExponent);
    t.AddBytes(CKA_PRIVATE_EXPONENT, key.privateExponent);
    t.AddBytes(CKA_PRIME_1, key.prime1);
    t.AddBytes(CKA_PRIME_2, key.prime2);
    t.AddBytes(CKA_EXPONENT_1, key.exponent1);
    t.AddBytes(CKA_EXPONENT_2, key.exponent2);
    t.AddBytes(CKA_COEFFICIENT, key.coefficient);
    // CKA_PRIVATE is added here because the helper leaves it out.
    if (flags.manual)
    {
        t.AddBool(CKA_PRIVATE, flags.isPrivate);
        AddManualPrivateFlags(t, flags);
    }
    else
    {
        // The defaults name only what is switched on. CKA_DERIVE, CKA_SENSITIVE and
        // CKA_EXTRACTABLE are not in the template, so the module decides them; the manual branch
        // states all three.
        t.AddBool(CKA_PRIVATE, true);
        t.AddBool(CKA_SIGN, true);
        t.AddBool(CKA_SIGN_RECOVER, true);
        t.AddBool(CKA_DECRYPT, true);
        t.AddBool(CKA_UNWRAP, true);
    }
    return t;
}

OwnedTemplate RsaPublicKeyTemplate(const RsaComponents& key, const Pkcs12Shared& shared, const PublicKeyFlags& flags)
{
    OwnedTemplate t;
    AddKeyHead(t, CKO_PUBLIC_KEY, CKK_RSA, shared);
    t.AddBytes(CKA_MODULUS, key.modulus);
    t.AddBytes(CKA_PUBLIC_EXPONENT, key.publicExponent);
    if (flags.manual)
    {
        AddManualPublicFlags(t, flags);
    }
    else
    {
        // Reuses the manual helper with a set of its own, ignoring the other values in `flags`.
        // CKA_PRIVATE comes from the initial value of isPrivate in PublicKeyFlags, so a change of
        // that default shows up here.
        PublicKeyFlags defaults;
        defaults.verify = defaults.verifyRecover = defaults.derive = defaults.encrypt = defaults.wrap = true;
        AddManualPublicFlags(t, defaults);
    }
    return t;
}

// Takes the curve parameters and the private value; the public point goes only into the public
// key's template. As with RSA, the default branch leaves CKA_SENSITIVE and CKA_EXTRACTABLE to the
// module.
OwnedTemplate EcPrivateKeyTemplate(const EcComponents& key, const Pkcs12Shared& shared, const PrivateKeyFlags& flags)
{
    OwnedTemplate t;
    AddKeyHead(t, CKO_PRIVATE_KEY, CKK_EC, shared);
    t.AddBytes(CKA_EC_PARAMS, key.params);
    t.AddBytes(CKA_VALUE, key.value);
    if (flags.manual)
    {
        t.AddBool(CKA_PRIVATE, flags.isPrivate);
        AddManualPrivateFlags(t, flags);
    }
    else
    {
        // Every usage is set, so that no module default lets the key decrypt,
        // unwrap or recover: it signs and derives (ECDH).
        t.AddBool(CKA_PRIVATE, true);
        t.AddBool(CKA_SIGN, true);
        t.AddBool(CKA_DERIVE, true);
        t.AddBool(CKA_SIGN_RECOVER, false);
        t.AddBool(CKA_DECRYPT, false);
        t.AddBool(CKA_UNWRAP, false);
    }
    return t;
}

OwnedTemplate EcPublicKeyTemplate(const EcComponents& key, const Pkcs12Shared& shared, const PublicKeyFlags& flags)
{
    OwnedTemplate t;
    AddKeyHead(t, CKO_PUBLIC_KEY, CKK_EC, shared);
    t.AddBytes(CKA_EC_PARAMS, key.params);
    t.AddBytes(CKA_EC_POINT, key.point);
    if (flags.manual)
    {
        AddManualPublicFlags(t, flags);
    }
    else
    {
        // An EC public key verifies and does nothing else by default: in ECDH the derivation runs
        // on the private key, with the other side's point as a parameter. The unused usages are
        // stated as false to override module defaults.
        t.AddBool(CKA_PRIVATE, false);
        t.AddBool(CKA_VERIFY, true);
        t.AddBool(CKA_VERIFY_RECOVER, false);
        t.AddBool(CKA_ENCRYPT, false);
        t.AddBool(CKA_WRAP, false);
        t.AddBool(CKA_DERIVE, false);
    }
    return t;
}

// Differs from CertificateTemplate in that the object is always a token object, and subject, label
// and ID come from the shared values, so they equal those of the keys and are added even when
// empty.
OwnedTemplate Pkcs12CertificateTemplate(const CertificateParts& certificate, const Pkcs12Shared& shared)
{
    OwnedTemplate t;
    t.AddULong(CKA_CLASS, CKO_CERTIFICATE);
    t.AddULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    t.AddBool(CKA_TOKEN, true);
    t.AddBytes(CKA_VALUE, certificate.der);
    t.AddBytes(CKA_SUBJECT, shared.subject);
    t.AddBytes(CKA_LABEL, shared.label);
    t.AddBytes(CKA_ID, shared.id);
    // Issuer and serial number belong to this certificate, not to the shared values, and are left
    // out when empty.
    if (!certificate.issuer.empty())
        t.AddBytes(CKA_ISSUER, certificate.issuer);
    if (!certificate.serial.empty())
        t.AddBytes(CKA_SERIAL_NUMBER, certificate.serial);
    return t;
}
