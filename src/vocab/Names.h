// Names of PKCS#11 constants: return codes, attribute, key, hardware-feature and
// mechanism types, object classes, certificate types and token flags.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <string>
#include <string_view>

wxString AttributeTypeName(CK_ATTRIBUTE_TYPE type);
wxString KeyTypeName(CK_KEY_TYPE type);
wxString HWFeatureTypeName(CK_HW_FEATURE_TYPE type);
wxString ObjectClassName(CK_OBJECT_CLASS cls);
// A value of CKA_PROFILE_ID: "CKP_BASELINE_PROVIDER", ...; others "0x%.8X".
wxString ProfileName(CK_ULONG profile);
// A value of NSS's trust attributes ("CKT_NSS_TRUSTED", ...) and of p11-kit's
// CKA_X_ASSERTION_TYPE ("CKT_X_ANCHORED_CERTIFICATE", ...); others "0x%.8X".
wxString TrustValueName(CK_ULONG trust);
wxString AssertionTypeName(CK_ULONG type);
wxString CertificateTypeName(CK_CERTIFICATE_TYPE type);
wxString CertificateCategoryName(CK_ULONG category);
wxString SecurityDomainName(CK_ULONG domain);
wxString TokenFlagsText(CK_FLAGS flags);
wxString ReturnCodeText(CK_RV rv);
wxString MechanismName(CK_MECHANISM_TYPE type);
// MechanismName in UTF-8, for the call layer's records: a known name from a
// table made once, without a string made per call; another value's name is
// made in `other`.
std::string_view MechanismNameUtf8(CK_MECHANISM_TYPE type, std::string& other);
bool MechanismDigestLength(CK_MECHANISM_TYPE type, CK_ULONG& length);

// "0x%.8X" of a CK_ULONG: at least eight upper-case digits, all of a wider value.
wxString Hex8(CK_ULONG value);
// "%d" of a CK_ULONG: the value as a signed number of its full width (all ones is -1).
wxString SignedDec(CK_ULONG value);
// The same two, appended to text (no temporary string: the call layer's records).
void AppendHex8(wxString& text, CK_ULONG value);
void AppendSignedDec(wxString& text, CK_ULONG value);
