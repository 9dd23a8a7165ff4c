// Mechanism parameter texts: grammars, value checks, the blocks they build and
// the warning texts shown when a text does not parse.
#include "vocab/MechanismParams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <vector>

// Checks how the text typed for a mechanism becomes its parameter block, and how the buffers that
// hold such bytes behave. The warning builders spell out the expected messages, which the failure
// table compares whole with the parser's result. Parsed runs one parse and keeps mechanism, block
// and result together, since the mechanism points into the block; the success tests copy the
// record out of it and compare its inner pointers with the addresses behind the record. Later
// tests call the grammar functions, name look-ups, number parser and buffer classes directly.
// PrintTo makes googletest show a wxString as quoted UTF-8 when a comparison fails.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

namespace
{
using Bytes = std::vector<CK_BYTE>;

// A constant is enough here because the OAEP rows all use one mechanism, while the other builders
// insert the mechanism name. The comparison is exact, so a changed blank or line break in the
// message fails the test.
const wchar_t* const kOaepWarning =
    L"Invalid parameter for CKM_RSA_PKCS_OAEP mechanism.\n\nIt must be in the format "
    L"\"hashAlg=HASHNAME;mgf=MGFHASHNAME;SourceData=XXXX..XX\" or \"hashAlg=HASHNAME;mgf=MGFHASHNAME\" if no "
    L"SourceData specified.\n\nFor example: \"hashAlg=SHA256;mgf=SHA256;SourceData=3A03AF0B\" specifies OAEP "
    L"parameters as : hashAlgo = CKM_SHA256, mgf = CKG_MGF1_SHA256; pSourceData = {0x3A;0x03;0xAF;0x0B}";

wxString PssWarning(const wxString& name)
{
    return L"Invalid parameter for " + name +
           L" mechanism.\n\nIt must be in the format \"hashAlg=HASHNAME;mgf=MGFHASHNAME;sLen=LL\".\n\nFor "
           L"example: \"hashAlg=SHA256;mgf=SHA256;sLen=32\" specifies PSS parameters as : hashAlgo = CKM_SHA256, "
           L"mgf = CKG_MGF1_SHA256; sLen = 32";
}

// The bound is inclusive: with 32 for CKM_SHA256_HMAC_GENERAL the text "32" is accepted and "33"
// gets this warning.
wxString RangeWarning(const wxString& name, int bound)
{
    return wxString::Format(L"Invalid parameter for %s mechanism. It must be an integer value between 0 and %d",
                            name, bound);
}

// The size counts bytes, not digits: 16 stands for 32 hexadecimal digits.
wxString IvWarning(const wxString& name, int size)
{
    return wxString::Format(L"Invalid parameter for %s mechanism. It should %d bytes in hexadecimal format", name,
                            size);
}

wxString CtrWarning(const wxString& name)
{
    return L"Invalid parameter for " + name +
           L" mechanism.\n\nIt must be in the format \"counterBits=LL;cb==XXXX..XX\" with cb encoded as 16-bytes "
           L"array in hexadecimal format.\n\nFor example: \"counterBits=32;cb=000102030405060708090A0B0C0D0E0F\" "
           L"specifies CTR parameters as : counterBits = 32 and cb = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, "
           L"0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}";
}

wxString GcmWarning(const wxString& name)
{
    return L"Invalid parameter for " + name +
           L" mechanism.\n\nIt must be in the format \"IV=XXXX..XX;IVBits=LL;AAD=XXXX..XX;tagBits=TT\".\n\nFor "
           L"example: \"IV=0102030405060708090A0B0C;IVBits=96;AAD=;tagBits=16\" specifies CCM parameters as : IV = "
           L"{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}, IVBits = 96, AAD = {}, "
           L"tagBits = 16";
}

wxString CcmWarning(const wxString& name)
{
    return L"Invalid parameter for " + name +
           L" mechanism.\n\nIt must be in the format \"Nonce=XXXX..XX;AAD=XXXX..XX;macLength=LL..L\".\n\nFor "
           L"example: \"Nonce=01020304050607;AAD=;macLen=12\" specifies CCM parameters as : Nonce = {0x01, 0x02, "
           L"0x03, 0x04, 0x05, 0x06, 0x07}, AAD = {}, MacLength = 12";
}

// Expected for a mechanism that takes no parameter as soon as the text is not empty; a single
// blank is enough.
wxString NotSupportedWarning(const wxString& name)
{
    return L"Parameter not supported for " + name + L" mechanism";
}

// Expected when the CCM text itself parses but the input leaves no data beside the MAC. The input
// length comes first, then the MAC length, both in bytes.
wxString CcmInputWarning(int input, int mac)
{
    return wxString::Format(L"The specified operation input is too small (%d bytes) for the MAC Length (%d bytes) "
                            L"specified in the parameters",
                            input, mac);
}

// One parse with a fresh mechanism and block.
struct Parsed
{
    // After a successful parse with a parameter, pParameter points into the block member below, so
    // the pointer is good only while this object lives.
    CK_MECHANISM mechanism{};
    SecureBytes block;
    MechanismParameterResult result;

    // The defaults serve mechanisms whose block does not depend on the data. For CCM the input
    // length and the operation decide the data length, so those tests pass both.
    Parsed(CK_MECHANISM_TYPE type, const wxString& text, CK_ULONG input = 0, int operation = OperationEncryption)
    {
        mechanism.mechanism = type;
        result = ParseMechanismParameter(text, mechanism, block, input, operation);
    }

    // Copies the record out of the untyped parameter memory, so the caller needs no cast. Assert
    // result.ok first: a failed parse leaves pParameter null, and the size check merely records a
    // mismatch before memcpy runs. The length covers the record alone, not the variable bytes
    // stored behind it.
    template <typename Record>
    Record As() const
    {
        EXPECT_EQ(sizeof(Record), mechanism.ulParameterLen);
        Record record;
        std::memcpy(&record, mechanism.pParameter, sizeof(record));
        return record;
    }

    // Gives the address where variable data is expected, for comparison with the pointers inside a
    // record. The offset skips earlier data: with a two-byte IV in GCM, the AAD starts at offset
    // 2.
    const CK_BYTE* Behind(size_t recordSize, size_t offset = 0) const
    {
        return static_cast<const CK_BYTE*>(mechanism.pParameter) + recordSize + offset;
    }
};

// A null pointer becomes an empty vector whatever the length, so a comparison of contents cannot
// tell null from empty. Tests that care about the pointer compare it with nullptr themselves.
Bytes Span(const CK_BYTE* data, size_t length)
{
    return data == nullptr ? Bytes() : Bytes(data, data + length);
}

// ---------------------------------------------------------------------------
// Every failing text of every kind: one warning, nothing attached.

struct FailureCase
{
    CK_MECHANISM_TYPE type;
    const wchar_t* text;
    wxString warning;
    // The CCM grammar rows set this to 20, more than the 12-byte MAC, so the length rule cannot be
    // what makes them fail.
    CK_ULONG input = 0;
    int operation = OperationEncryption;
};

TEST(ParseMechanismParameter, FailuresShowTheirKindsWarningAndAttachNothing)
{
    const wxString ctr = CtrWarning(L"CKM_AES_CTR"), gcm = GcmWarning(L"CKM_AES_GCM"), ccm = CcmWarning(L"CKM_AES_CCM");
    // Many rows miss an accepted text by one detail. 4294967296 is one more than 32 bits hold,
    // 0x21 is 33 against a bound of 32, and 08 is refused because a leading zero means octal.
    // "IV=1" holds one odd digit, which yields no byte, and GCM needs an IV. For CCM decryption,
    // 12 bytes of input with a 12-byte MAC leave nothing, so equality fails as well.
    const FailureCase cases[] = {
        // OAEP: piece count, fixed positions, names, keys, source hex.
        {CKM_RSA_PKCS_OAEP, L"", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlg=SHA256", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlg=SHA256;mgf=SHA256;SourceData=3A;x", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"mgf=SHA256;hashAlg=SHA256", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L";hashAlg=SHA256;mgf=SHA256", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlg=SHA256;;mgf=SHA256", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlg=SHA-256;mgf=SHA256", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlg=SHA256;mgf=MD5", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlg=SHA256;mgf=SHA256;Data=3A", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlg=SHA256;mgf=SHA256;SourceData=3G", kOaepWarning},
        {CKM_RSA_PKCS_OAEP, L"hashAlgo=SHA256;mgf=SHA256", kOaepWarning},
        // PSS: needs all three pieces and a 32-bit number.
        {CKM_SHA256_RSA_PKCS_PSS, L"hashAlg=SHA256;mgf=SHA256", PssWarning(L"CKM_SHA256_RSA_PKCS_PSS")},
        {CKM_RSA_PKCS_PSS, L"hashAlg=SHA256;mgf=SHA256;sLen=", PssWarning(L"CKM_RSA_PKCS_PSS")},
        {CKM_RSA_PKCS_PSS, L"hashAlg=SHA256;mgf=SHA256;sLen=0x", PssWarning(L"CKM_RSA_PKCS_PSS")},
        {CKM_RSA_PKCS_PSS, L"hashAlg=SHA256;mgf=SHA256;sLen=08", PssWarning(L"CKM_RSA_PKCS_PSS")},
        {CKM_RSA_PKCS_PSS, L"hashAlg=SHA256;mgf=SHA256;sLen=-1", PssWarning(L"CKM_RSA_PKCS_PSS")},
        {CKM_RSA_PKCS_PSS, L"hashAlg=SHA256;mgf=SHA256;sLen=4294967296", PssWarning(L"CKM_RSA_PKCS_PSS")},
        {CKM_RSA_PKCS_PSS, L"hashAlg=SHA256;mgf=SHA256;salt=32", PssWarning(L"CKM_RSA_PKCS_PSS")},
        {CKM_SHA1_RSA_PKCS_PSS, L"hashAlg=SHA1;mgf=SHA1;sLen=20;x=1", PssWarning(L"CKM_SHA1_RSA_PKCS_PSS")},
        {CKM_SHA512_RSA_PKCS_PSS, L"hashAlg=SHA512;mgf=SHA512_256;sLen=1", PssWarning(L"CKM_SHA512_RSA_PKCS_PSS")},
        // General-length HMAC: bounded by the digest size.
        {CKM_SHA256_HMAC_GENERAL, L"33", RangeWarning(L"CKM_SHA256_HMAC_GENERAL", 32)},
        {CKM_SHA256_HMAC_GENERAL, L"", RangeWarning(L"CKM_SHA256_HMAC_GENERAL", 32)},
        {CKM_SHA256_HMAC_GENERAL, L"0x21", RangeWarning(L"CKM_SHA256_HMAC_GENERAL", 32)},
        {CKM_SHA256_HMAC_GENERAL, L" 16", RangeWarning(L"CKM_SHA256_HMAC_GENERAL", 32)},
        {CKM_SHA256_HMAC_GENERAL, L"16x", RangeWarning(L"CKM_SHA256_HMAC_GENERAL", 32)},
        {CKM_SHA256_HMAC_GENERAL, L"18446744073709551616", RangeWarning(L"CKM_SHA256_HMAC_GENERAL", 32)},
        {CKM_SHA512_HMAC_GENERAL, L"65", RangeWarning(L"CKM_SHA512_HMAC_GENERAL", 64)},
        {CKM_MD2_HMAC_GENERAL, L"17", RangeWarning(L"CKM_MD2_HMAC_GENERAL", 16)},
        {CKM_SHA_1_HMAC_GENERAL, L"21", RangeWarning(L"CKM_SHA_1_HMAC_GENERAL", 20)},
        {CKM_SHA512_224_HMAC_GENERAL, L"29", RangeWarning(L"CKM_SHA512_224_HMAC_GENERAL", 28)},
        {CKM_SHA384_HMAC_GENERAL, L"49", RangeWarning(L"CKM_SHA384_HMAC_GENERAL", 48)},
        // DES and AES general MACs.
        {CKM_DES3_MAC_GENERAL, L"9", wxString(L"Invalid parameter for CKM_DES3_MAC_GENERAL mechanism. It must be "
                                               L"an integer value between 0 and 8")},
        {CKM_DES3_CMAC_GENERAL, L"", RangeWarning(L"CKM_DES3_CMAC_GENERAL", 8)},
        {CKM_AES_CMAC_GENERAL, L"17", wxString(L"Invalid parameter for CKM_AES_CMAC_GENERAL mechanism. It must be "
                                               L"an integer value between 0 and 16")},
        {CKM_AES_MAC_GENERAL, L"01x", RangeWarning(L"CKM_AES_MAC_GENERAL", 16)},
        // Initialization vectors.
        {CKM_DES3_CBC, L"", IvWarning(L"CKM_DES3_CBC", 8)},
        {CKM_DES_CBC, L"01020304050607", IvWarning(L"CKM_DES_CBC", 8)},
        {CKM_DES_CFB8, L"010203040506070809", IvWarning(L"CKM_DES_CFB8", 8)},
        {CKM_DES_OFB64, L"010203040506070G", IvWarning(L"CKM_DES_OFB64", 8)},
        {CKM_AES_CBC, L"000102030405060708090A0B0C0D0E", IvWarning(L"CKM_AES_CBC", 16)},
        {CKM_AES_CBC_PAD, L"", IvWarning(L"CKM_AES_CBC_PAD", 16)},
        {CKM_AES_CFB1, L"000102030405060708090A0B0C0D0E0F10", IvWarning(L"CKM_AES_CFB1", 16)},
        // CTR.
        {CKM_AES_CTR, L"counterBits=32;cb=000102030405060708090A0B0C0D0E", ctr},
        {CKM_AES_CTR, L"counterBits=;cb=000102030405060708090A0B0C0D0E0F", ctr},
        {CKM_AES_CTR, L"cb=000102030405060708090A0B0C0D0E0F;counterBits=32", ctr},
        {CKM_AES_CTR, L"counterBits=32", ctr},
        {CKM_AES_CTR, L"counterBits=32;cb=", ctr},
        // GCM.
        {CKM_AES_GCM, L"IV=;IVBits=96;AAD=;tagBits=16", gcm},
        {CKM_AES_GCM, L"IV=Z;IVBits=0;AAD=;tagBits=0", gcm},          // one odd digit: no IV bytes
        {CKM_AES_GCM, L"IV=1;IVBits=0;AAD=;tagBits=0", gcm},
        {CKM_AES_GCM, L"IV=0102030405060708090A0B0C;IVBits=96;AAD=;tagBits=", gcm},
        {CKM_AES_GCM, L"IV=0102030405060708090A0B0C;IVBits=96;tagBits=16", gcm},
        {CKM_AES_GCM, L"IV=0102030405060708090A0B0C;IVBits=96;AAD=0Z;tagBits=16", gcm},
        {CKM_AES_GCM, L"IV=0102030405060708090A0B0C;IVBits=96;AAD=;;tagBits=16", gcm},
        // CCM: grammar, then the data-length rule.
        {CKM_AES_CCM, L"Nonce=01020304050607;AAD=;macLength=12", ccm, 20},
        {CKM_AES_CCM, L"Nonce=01020304050607;AAD=", ccm, 20},
        {CKM_AES_CCM, L"AAD=;Nonce=01020304050607;macLen=12", ccm, 20},
        {CKM_AES_CCM, L"Nonce=01020304050607;AAD=;macLen=12", CcmInputWarning(12, 12), 12, OperationDecryption},
        {CKM_AES_CCM, L"Nonce=01020304050607;AAD=;macLen=12", CcmInputWarning(5, 12), 5, OperationVerification},
        {CKM_AES_CCM, L"Nonce=01020304050607;AAD=;macLen=12", CcmInputWarning(0, 12), 0, OperationSignature},
        // Mechanisms without a parameter.
        {CKM_RSA_PKCS, L"x", NotSupportedWarning(L"CKM_RSA_PKCS")},
        {CKM_AES_CMAC, L"16", NotSupportedWarning(L"CKM_AES_CMAC")},
        {CKM_SHA256, L" ", NotSupportedWarning(L"CKM_SHA256")},
    };
    for (const auto& c : cases)
    {
        // All rows share one loop, so the trace tells which mechanism and text a failed check
        // belongs to.
        SCOPED_TRACE(wxString::Format(L"mechanism 0x%lX, text \"%s\"", c.type, c.text).ToStdString());
        CK_MECHANISM mechanism{c.type, nullptr, 0};
        // A block left from an earlier parse must not survive a failure.
        SecureBytes block(Bytes{1, 2, 3}.data(), 3);
        const MechanismParameterResult result =
            ParseMechanismParameter(c.text, mechanism, block, c.input, c.operation);
        EXPECT_FALSE(result.ok);
        // The conversion to bool must agree with ok, so that callers may test either.
        EXPECT_FALSE(static_cast<bool>(result));
        EXPECT_EQ(c.warning, result.warning);
        // Pointer and length must be cleared along with the block; otherwise the mechanism would
        // still refer to released bytes.
        EXPECT_EQ(nullptr, mechanism.pParameter);
        EXPECT_EQ(0u, mechanism.ulParameterLen);
        EXPECT_TRUE(block.empty());
        EXPECT_EQ(c.type, mechanism.mechanism);
    }
}

// ---------------------------------------------------------------------------
// Blocks built on success.

TEST(ParseMechanismParameter, OaepWithoutSourceInAnyCaseAndSpacing)
{
    // These spellings must all give the same record. Blanks and tabs are dropped even inside
    // words, case does not matter, "hash" stands for "hashAlg", and an MGF name may carry its
    // prefix. Separators at the very end add no piece, whereas an empty piece in the middle is
    // among the failures above. An empty SourceData counts as none.
    for (const wchar_t* text : {L"hashAlg=SHA256;mgf=SHA256", L"HASHALG=sha256; MGF = mgf1_sha256",
                                L"hash=Sha256;\tmgf=SHA256;", L"hashAlg=SHA256;mgf=SHA256;;", L"hashAlg=SHA256;mgf=SHA256;SourceData=",
                                L"h a s h A l g = S H A 2 5 6 ; m g f = S H A 2 5 6"})
    {
        SCOPED_TRACE(wxString(text).ToStdString());
        Parsed p(CKM_RSA_PKCS_OAEP, text);
        ASSERT_TRUE(p.result.ok) << p.result.warning;
        EXPECT_TRUE(p.result.warning.empty());
        EXPECT_EQ(p.block.data(), p.mechanism.pParameter);
        const auto oaep = p.As<CK_RSA_PKCS_OAEP_PARAMS>();
        EXPECT_EQ(CKM_SHA256, oaep.hashAlg);
        EXPECT_EQ(CKG_MGF1_SHA256, oaep.mgf);
        // The source type stays CKZ_DATA_SPECIFIED without any source data; a null pointer and
        // length 0 express that it is empty.
        EXPECT_EQ(CKZ_DATA_SPECIFIED, oaep.source);
        EXPECT_EQ(nullptr, oaep.pSourceData);
        EXPECT_EQ(0u, oaep.ulSourceDataLen);
    }
}

TEST(ParseMechanismParameter, OaepSourceDataLivesBehindTheRecord)
{
    // The second text has nine source digits. The last one has no partner and is dropped, so both
    // texts give the same four bytes.
    for (const wchar_t* text : {L"hashAlg=SHA256;mgf=SHA256;SourceData=3A03AF0B", L"hashAlg=SHA1;mgf=MGF1_SHA1;source=3a03af0b5"})
    {
        Parsed p(CKM_RSA_PKCS_OAEP, text);
        ASSERT_TRUE(p.result.ok) << p.result.warning;
        const auto oaep = p.As<CK_RSA_PKCS_OAEP_PARAMS>();
        // The record and its source data share one block, so a single owner keeps both alive.
        // Moving the bytes elsewhere would leave this pointer behind.
        EXPECT_EQ(p.Behind(sizeof(CK_RSA_PKCS_OAEP_PARAMS)), oaep.pSourceData);
        ASSERT_EQ(4u, oaep.ulSourceDataLen);
        EXPECT_EQ((Bytes{0x3A, 0x03, 0xAF, 0x0B}), Span(static_cast<CK_BYTE*>(oaep.pSourceData), 4));
        EXPECT_EQ(sizeof(CK_RSA_PKCS_OAEP_PARAMS) + 4, p.block.size());
    }
}

TEST(ParseMechanismParameter, PssSaltLengthInEveryBaseAndKey)
{
    // The prefix picks the base: 0x20 is 32, while 020 is octal and gives 16. Blanks are removed
    // before the number is read, so "3 2" is 32, and 4294967295 is the largest salt length
    // accepted. The loop parses all rows for CKM_SHA256_RSA_PKCS_PSS, so neither the hash nor the
    // MGF has to match the mechanism's own hash or each other.
    const struct
    {
        const wchar_t* text;
        CK_MECHANISM_TYPE hash;
        CK_RSA_PKCS_MGF_TYPE mgf;
        CK_ULONG salt;
    } cases[] = {
        {L"hashAlg=SHA256;mgf=SHA256;sLen=0x20", CKM_SHA256, CKG_MGF1_SHA256, 32},
        {L"hashAlg=SHA256;mgf=SHA256;sLen=0X20", CKM_SHA256, CKG_MGF1_SHA256, 32},
        {L"hash=sha1;mgf=mgf1_sha1;saltlength=020", CKM_SHA_1, CKG_MGF1_SHA1, 16},
        {L"HashAlg=SHA512_224;Mgf=SHA224;SaltLen=0", CKM_SHA512_224, CKG_MGF1_SHA224, 0},
        {L"hashAlg=SHA384;mgf=MGF1_SHA384;slen=4294967295", CKM_SHA384, CKG_MGF1_SHA384, 0xFFFFFFFFUL},
        {L"hashAlg=md2;mgf=sha512;sLen=3 2", CKM_MD2, CKG_MGF1_SHA512, 32},
    };
    for (const auto& c : cases)
    {
        Parsed p(CKM_SHA256_RSA_PKCS_PSS, c.text, 0, OperationSignature);
        ASSERT_TRUE(p.result.ok) << c.text;
        const auto pss = p.As<CK_RSA_PKCS_PSS_PARAMS>();
        EXPECT_EQ(c.hash, pss.hashAlg) << c.text;
        EXPECT_EQ(c.mgf, pss.mgf) << c.text;
        EXPECT_EQ(c.salt, pss.sLen) << c.text;
    }
}

TEST(ParseMechanismParameter, BoundedLengthsAreOneULong)
{
    // Both ends of the range are covered, 0 and the bound itself, and 040 is octal for 32. Unlike
    // the structured texts, this one is not stripped of blanks: " 16" is among the failures above.
    const struct
    {
        CK_MECHANISM_TYPE type;
        const wchar_t* text;
        CK_ULONG number;
    } cases[] = {
        {CKM_SHA256_HMAC_GENERAL, L"0", 0},     {CKM_SHA256_HMAC_GENERAL, L"32", 32},
        {CKM_SHA256_HMAC_GENERAL, L"0x20", 32}, {CKM_SHA256_HMAC_GENERAL, L"040", 32},
        {CKM_SHA512_HMAC_GENERAL, L"64", 64},   {CKM_SHA512_256_HMAC_GENERAL, L"32", 32},
        {CKM_MD5_HMAC_GENERAL, L"16", 16},      {CKM_RIPEMD160_HMAC_GENERAL, L"20", 20},
        {CKM_SHA224_HMAC_GENERAL, L"28", 28},   {CKM_DES_MAC_GENERAL, L"8", 8},
        {CKM_DES3_CMAC_GENERAL, L"0", 0},       {CKM_AES_MAC_GENERAL, L"16", 16},
        {CKM_AES_CMAC_GENERAL, L"0x10", 16},
    };
    for (const auto& c : cases)
    {
        Parsed p(c.type, c.text, 0, OperationSignature);
        ASSERT_TRUE(p.result.ok) << c.text << " " << p.result.warning;
        // Reading the block as CK_ULONG also checks that the parameter length is exactly the size
        // of one CK_ULONG.
        EXPECT_EQ(c.number, p.As<CK_ULONG>()) << c.text;
    }
}

TEST(ParseMechanismParameter, InitializationVectors)
{
    // The size is checked on whole bytes: 17 digits still give an 8-byte IV because the odd digit
    // is dropped, while 18 digits make nine bytes and fail above. Blanks, tabs and line breaks may
    // stand between the digits.
    const struct
    {
        CK_MECHANISM_TYPE type;
        const wchar_t* text;
        Bytes iv;
    } cases[] = {
        {CKM_DES_CBC, L"0102030405060708", {1, 2, 3, 4, 5, 6, 7, 8}},
        {CKM_DES3_CBC_PAD, L"01 02 03 04\r\n05\t06 07 08", {1, 2, 3, 4, 5, 6, 7, 8}},
        {CKM_DES_CFB64, L"a1a2a3a4a5a6a7a8F", {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}},
        {CKM_AES_CBC, L"000102030405060708090A0B0C0D0E0F", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        // 33 digits: the last one is dropped.
        {CKM_AES_CTS, L"000102030405060708090A0B0C0D0E0F1", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const auto& c : cases)
    {
        Parsed p(c.type, c.text);
        ASSERT_TRUE(p.result.ok) << c.text;
        // This must be an assertion that stops the test, since the next line reads as many bytes
        // as expected. The parameter is the bare IV with no record around it.
        ASSERT_EQ(c.iv.size(), p.mechanism.ulParameterLen);
        EXPECT_EQ(c.iv, Span(static_cast<CK_BYTE*>(p.mechanism.pParameter), c.iv.size()));
    }
}

TEST(ParseMechanismParameter, CounterBlock)
{
    Parsed p(CKM_AES_CTR, L"counterBits=32;cb=000102030405060708090A0B0C0D0E0F");
    ASSERT_TRUE(p.result.ok);
    const auto ctr = p.As<CK_AES_CTR_PARAMS>();
    EXPECT_EQ(32u, ctr.ulCounterBits);
    // The counter block is an array inside the record, so nothing is stored behind it and there is
    // no pointer to check.
    EXPECT_EQ((Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), Span(ctr.cb, 16));
}

TEST(ParseMechanismParameter, GcmIvAndAadBehindTheRecord)
{
    // Separators at the very end add no piece.
    Parsed none(CKM_AES_GCM, L"IV=0102030405060708090A0B0C;IVBits=96;AAD=;tagBits=16;;");
    ASSERT_TRUE(none.result.ok);
    auto gcm = none.As<CK_GCM_PARAMS>();
    EXPECT_EQ(none.Behind(sizeof(CK_GCM_PARAMS)), gcm.pIv);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), Span(gcm.pIv, gcm.ulIvLen));
    EXPECT_EQ(96u, gcm.ulIvBits);
    // An empty AAD is allowed and gives a null pointer with length 0, not a pointer to the end of
    // the block.
    EXPECT_EQ(nullptr, gcm.pAAD);
    EXPECT_EQ(0u, gcm.ulAADLen);
    EXPECT_EQ(16u, gcm.ulTagBits);

    // Here 0x10 is 16 and the octal 0200 is 128. The AAD follows the two IV bytes directly. The
    // input of 3 bytes is shorter than a 128-bit tag, yet the parse succeeds: GCM has no rule on
    // the data length as CCM has.
    Parsed both(CKM_AES_GCM, L"iv=A0A1;ivbits=0x10;aad=B0 B1 B2;tagbits=0200", 3, OperationDecryption);
    ASSERT_TRUE(both.result.ok);
    gcm = both.As<CK_GCM_PARAMS>();
    EXPECT_EQ(both.Behind(sizeof(CK_GCM_PARAMS)), gcm.pIv);
    EXPECT_EQ(both.Behind(sizeof(CK_GCM_PARAMS), 2), gcm.pAAD);
    EXPECT_EQ((Bytes{0xA0, 0xA1}), Span(gcm.pIv, gcm.ulIvLen));
    EXPECT_EQ((Bytes{0xB0, 0xB1, 0xB2}), Span(gcm.pAAD, gcm.ulAADLen));
    EXPECT_EQ(16u, gcm.ulIvBits);
    EXPECT_EQ(128u, gcm.ulTagBits);
}

TEST(ParseMechanismParameter, CcmDataLengthFollowsTheOperation)
{
    // Encryption takes the input length as it is, while the other three operations subtract the
    // MAC first: 20 - 12 = 8 for decryption and 30 - 12 = 18 for verification. 13 is the shortest
    // input that passes with a 12-byte MAC, leaving one byte. Encrypting empty input is allowed.
    const struct
    {
        CK_ULONG input;
        int operation;
        CK_ULONG dataLength;
    } cases[] = {
        {20, OperationEncryption, 20}, {20, OperationDecryption, 8}, {13, OperationDecryption, 1},
        {13, OperationSignature, 1},   {30, OperationVerification, 18}, {0, OperationEncryption, 0},
    };
    for (const auto& c : cases)
    {
        Parsed p(CKM_AES_CCM, L"Nonce=01020304050607;AAD=;macLen=12", c.input, c.operation);
        ASSERT_TRUE(p.result.ok) << c.input << "/" << c.operation << " " << p.result.warning;
        const auto ccm = p.As<CcmParamsRecord>();
        EXPECT_EQ(c.dataLength, ccm.ulDataLen);
        EXPECT_EQ(p.Behind(sizeof(CcmParamsRecord)), ccm.pNonce);
        EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7}), Span(ccm.pNonce, ccm.ulNonceLen));
        EXPECT_EQ(nullptr, ccm.pAAD);
        EXPECT_EQ(0u, ccm.ulAADLen);
        EXPECT_EQ(12u, ccm.ulMACLen);
    }

    Parsed both(CKM_AES_CCM, L"nonce=0102;aad=0A0B0C;maclen=0x8", 100, OperationEncryption);
    ASSERT_TRUE(both.result.ok);
    const auto ccm = both.As<CcmParamsRecord>();
    // The nonce 0102 takes two bytes, so the AAD must start two bytes behind the record.
    EXPECT_EQ(both.Behind(sizeof(CcmParamsRecord), 2), ccm.pAAD);
    EXPECT_EQ((Bytes{0x0A, 0x0B, 0x0C}), Span(ccm.pAAD, ccm.ulAADLen));
    EXPECT_EQ(8u, ccm.ulMACLen);

    // An empty nonce passes the parser and becomes a null pointer, although GCM refuses an empty
    // IV. Code that uses the record must be ready for null here.
    Parsed empty(CKM_AES_CCM, L"nonce=;aad=;maclen=0", 0, OperationEncryption);
    ASSERT_TRUE(empty.result.ok);
    EXPECT_EQ(nullptr, empty.As<CcmParamsRecord>().pNonce);
}

TEST(ParseMechanismParameter, MechanismsWithoutParameterAcceptOnlyEmptyText)
{
    for (CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_AES_CMAC, CKM_SHA256_RSA_PKCS, CKM_AES_ECB, CKM_ECDSA})
    {
        // Success without a parameter leaves the pointer null, so a null pParameter alone does not
        // mean failure; the result has to be tested. For an IV mechanism the same empty text is an
        // error.
        Parsed p(type, L"");
        EXPECT_TRUE(p.result.ok);
        EXPECT_EQ(nullptr, p.mechanism.pParameter);
        EXPECT_EQ(0u, p.mechanism.ulParameterLen);
    }
}

// ---------------------------------------------------------------------------
// The grammar functions and look-ups on their own.

TEST(StructuredParsers, AttachNothingOnFailure)
{
    using Parser = bool (*)(const wxString&, CK_MECHANISM&, SecureBytes&);
    const struct
    {
        // The five grammar functions share this signature, which has no input length or operation.
        // The CCM data-length rule therefore cannot be checked at this level; it belongs to
        // ParseMechanismParameter.
        Parser parse;
        const wchar_t* good;
        const wchar_t* bad;
    } cases[] = {
        {ParseOaepParams, L"hash=md5;mgf=sha1", L"hash=md5"},
        {ParsePssParams, L"hash=md5;mgf=sha1;slen=1", L"hash=md5;mgf=sha1;slen=x"},
        {ParseCcmParams, L"nonce=01;aad=02;maclen=4", L"nonce=01;aad=02;maclen=4;"
                                                      L"x"},
        {ParseGcmParams, L"iv=01;ivbits=8;aad=;tagbits=96", L"iv=01;ivbits=8;aad=;tagbits=96;x"},
        {ParseCtrParams, L"counterbits=1;cb=00000000000000000000000000000000", L"counterbits=1;cb=00"},
    };
    for (const auto& c : cases)
    {
        // The functions are chosen directly, so a mechanism type that fits none of them does no
        // harm: the text alone decides the result.
        CK_MECHANISM mechanism{CKM_VENDOR_DEFINED, nullptr, 0};
        SecureBytes block;
        // The bad text goes first, while pointer and block are still empty, so anything attached
        // by the failed call would show. The good text then runs on the same objects and must fill
        // them.
        EXPECT_FALSE(c.parse(c.bad, mechanism, block)) << c.bad;
        EXPECT_EQ(nullptr, mechanism.pParameter);
        EXPECT_TRUE(block.empty());
        EXPECT_TRUE(c.parse(c.good, mechanism, block)) << c.good;
        EXPECT_EQ(block.data(), mechanism.pParameter);
        EXPECT_NE(0u, mechanism.ulParameterLen);
    }
}

TEST(HashAndMgfNames, TablesMatchWithoutCase)
{
    const struct
    {
        const wchar_t* name;
        CK_MECHANISM_TYPE hash;
    } hashes[] = {
        {L"MD5", CKM_MD5},         {L"md2", CKM_MD2},           {L"RipeMD160", CKM_RIPEMD160},
        {L"RIPEMD128", CKM_RIPEMD128}, {L"sha1", CKM_SHA_1},     {L"SHA224", CKM_SHA224},
        {L"SHA256", CKM_SHA256},   {L"Sha384", CKM_SHA384},     {L"SHA512", CKM_SHA512},
        {L"sha512_224", CKM_SHA512_224}, {L"SHA512_256", CKM_SHA512_256},
    };
    for (const auto& h : hashes)
    {
        // 0 is the value of CKM_RSA_PKCS_KEY_PAIR_GEN, which is no hash, so an output left unset
        // would fail the comparison below.
        CK_MECHANISM_TYPE out = 0;
        EXPECT_TRUE(HashNameToMechanism(h.name, out)) << h.name;
        EXPECT_EQ(h.hash, out) << h.name;
    }
    const struct
    {
        const wchar_t* name;
        CK_RSA_PKCS_MGF_TYPE mgf;
    } mgfs[] = {
        {L"SHA1", CKG_MGF1_SHA1},     {L"mgf1_sha1", CKG_MGF1_SHA1},     {L"sha224", CKG_MGF1_SHA224},
        {L"MGF1_SHA224", CKG_MGF1_SHA224}, {L"SHA256", CKG_MGF1_SHA256}, {L"Mgf1_Sha256", CKG_MGF1_SHA256},
        {L"SHA384", CKG_MGF1_SHA384}, {L"MGF1_SHA384", CKG_MGF1_SHA384}, {L"SHA512", CKG_MGF1_SHA512},
        {L"MGF1_SHA512", CKG_MGF1_SHA512},
    };
    for (const auto& m : mgfs)
    {
        CK_RSA_PKCS_MGF_TYPE out = 0;
        EXPECT_TRUE(MgfNameToGenerator(m.name, out)) << m.name;
        EXPECT_EQ(m.mgf, out) << m.name;
    }
    // The look-ups ignore case but not blanks: "SHA256 " fails here, and texts with blanks work in
    // the structured parsers because those strip them first.
    for (const wchar_t* bad : {L"", L"SHA", L"SHA-256", L"SHA256 ", L"SHA2566", L"CKM_SHA256", L"SHA3_256"})
    {
        CK_MECHANISM_TYPE hash = 77;
        EXPECT_FALSE(HashNameToMechanism(bad, hash)) << bad;
        EXPECT_EQ(77u, hash);
    }
    // MD5 and SHA512_256 are known hash names but have no generator here, with or without the
    // prefix, so the two tables must not be merged.
    for (const wchar_t* bad : {L"", L"MD5", L"MGF1_MD5", L"SHA512_256", L"MGF1SHA1", L"MGF1_"})
    {
        CK_RSA_PKCS_MGF_TYPE mgf = 77;
        EXPECT_FALSE(MgfNameToGenerator(bad, mgf)) << bad;
        EXPECT_EQ(77u, mgf);
    }
}

TEST(ParameterNumber, DecimalHexadecimalAndOctal)
{
    // 18446744073709551615 is the largest 64-bit value; one more must fail instead of wrapping to
    // 0. Signs, blanks and trailing characters are refused, also behind 0x, so the whole text has
    // to be the number.
    const struct
    {
        const wchar_t* text;
        bool ok;
        unsigned long long number;
    } cases[] = {
        {L"0", true, 0},
        {L"32", true, 32},
        {L"0x20", true, 32},
        {L"0XfF", true, 255},
        {L"040", true, 32},
        {L"00", true, 0},
        {L"18446744073709551615", true, 18446744073709551615ULL},
        {L"0xFFFFFFFFFFFFFFFF", true, 18446744073709551615ULL},
        {L"18446744073709551616", false, 0},
        {L"0x10000000000000000", false, 0},
        {L"", false, 0},
        {L"0x", false, 0},
        {L"08", false, 0},
        {L"09", false, 0},
        {L"1a", false, 0},
        {L"-1", false, 0},
        {L"+1", false, 0},
        {L" 1", false, 0},
        {L"1 ", false, 0},
        {L"0x-1", false, 0},
        {L"1e3", false, 0},
    };
    for (const auto& c : cases)
    {
        unsigned long long out = 12345;
        EXPECT_EQ(c.ok, ParseParameterNumber(c.text, out)) << c.text;
        // A refused text must leave the output at 12345, so a caller's earlier value survives.
        EXPECT_EQ(c.ok ? c.number : 12345ULL, out) << c.text;
    }
}

// ---------------------------------------------------------------------------
// The buffer that holds parameters.

TEST(SecureBytes, OwnsZeroFilledCopiesAndMovesOwnership)
{
    SecureBytes zeros(16);
    ASSERT_EQ(16u, zeros.size());
    EXPECT_EQ(Bytes(16, 0), Span(zeros.data(), zeros.size()));

    const Bytes content{1, 2, 3, 4};
    SecureBytes a(content.data(), content.size());
    // The address is kept to prove that a move hands over the same memory instead of copying it.
    // Pointers into the buffer, such as pParameter, therefore stay good after the move.
    const CK_BYTE* where = a.data();
    SecureBytes b(std::move(a));
    // Reading the source after the move is intended: it must be empty with a null pointer, so that
    // the bytes have one owner.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(nullptr, a.data());
    EXPECT_EQ(where, b.data());
    EXPECT_EQ(content, Span(b.data(), b.size()));

    b.Truncate(2);
    EXPECT_EQ((Bytes{1, 2}), Span(b.data(), b.size()));
    b.Truncate(10); // never grows
    EXPECT_EQ(2u, b.size());

    // The target already owns 16 bytes; assignment must replace them with the moved buffer, again
    // at the same address.
    zeros = std::move(b);
    EXPECT_EQ(where, zeros.data());
    zeros.Release();
    EXPECT_TRUE(zeros.empty());
    EXPECT_EQ(nullptr, zeros.data());
    EXPECT_TRUE(SecureBytes(0).empty());
}

TEST(SecureBytes, OverwriteReplacesContent)
{
    Bytes buffer(64, 0);
    OverwriteWithRandom(buffer.data(), buffer.size());
    // This could fail by chance only if 512 random bits were all zero, which is too unlikely to
    // matter.
    EXPECT_NE(Bytes(64, 0), buffer) << "64 random bytes all zero";
    Bytes again = buffer;
    OverwriteWithRandom(again.data(), again.size());
    EXPECT_NE(buffer, again);
}

// Small buffers take their bytes from blocks drawn ahead, larger ones straight
// from the generator; across block ends and sizes no two overwrites are alike.
TEST(SecureBytes, OverwritesDoNotRepeatAcrossSizes)
{
    // Vectors of different lengths never compare equal, so a repeat is found among the 40 buffers
    // of one size.
    std::set<Bytes> seen;
    for (size_t size : {size_t(16), size_t(255), size_t(256), size_t(257), size_t(5000)})
    {
        for (int i = 0; i < 40; ++i)   // 40 x 255 bytes cross two block ends
        {
            Bytes buffer(size, 0);
            OverwriteWithRandom(buffer.data(), size);
            EXPECT_NE(Bytes(size, 0), buffer) << size << " bytes left zero";
            EXPECT_TRUE(seen.insert(buffer).second) << size << " bytes repeated";
        }
    }
}

// Room appended after values were dropped or the buffer moved is zero again,
// the values kept survive the move, and a size that cannot be had changes nothing.
TEST(SecureArena, AppendedRoomIsZeroAndKeptValuesSurvive)
{
    SecureArena arena;
    // The second round starts on an arena that was filled and cleared, so storage used before must
    // come back as zero too.
    for (int round = 0; round < 2; ++round)
    {
        CK_BYTE* first = arena.Append(100);
        EXPECT_EQ(Bytes(100, 0), Bytes(first, first + 100));
        std::memset(first, 0xAB, 100);
        // Leaves 90 dropped bytes still holding 0xAB. The next 50 bytes come from that area and
        // would show the old value if they were not wiped.
        arena.Truncate(10);
        // Reuses the dropped room, then outgrows the buffer.
        for (size_t size : {size_t(50), size_t(5000)})
        {
            const size_t before = arena.size();
            // Appending may move the buffer, so earlier pointers such as first must not be used
            // after this; the checks below ask for data() again.
            CK_BYTE* room = arena.Append(size);
            EXPECT_EQ(Bytes(size, 0), Bytes(room, room + size)) << size;
            EXPECT_EQ(before + size, arena.size());
            std::memset(room, 0xCD, size);
        }
        EXPECT_EQ(Bytes(10, 0xAB), Bytes(arena.data(), arena.data() + 10));
        // Added to the 5060 bytes in use, this size would wrap around to 5055 and look as if it
        // fitted. The overflow has to be noticed before anything is changed.
        EXPECT_THROW(arena.Append(SIZE_MAX - 4), std::bad_alloc);
        // 10 bytes kept, then 50 and 5000 appended; the refused request adds nothing.
        EXPECT_EQ(5060u, arena.size());
        EXPECT_EQ(Bytes(10, 0xAB), Bytes(arena.data(), arena.data() + 10));
        arena.Clear();
        EXPECT_EQ(0u, arena.size());
    }
}
} // namespace
