// The key-operation page's parameter text, parsed for every mechanism kind and
// operation, and each structured grammar alone. A failed parse attaches
// nothing; a successful one attaches a block whose record has the kind's size
// and whose every pointer lies inside the block, behind the record.
#include "FuzzSupport.h"

#include "vocab/MechanismParams.h"
#include "vocab/Names.h"

namespace
{
// The kind picks the checks CheckAttached applies. HmacGeneral, DesMac and AesMac share one
// record, a single CK_ULONG, and stay apart because their upper bounds differ. DesIv and AesIv
// have no record at all, just raw bytes of different length.
enum class Kind
{
    None,
    Oaep,
    Pss,
    HmacGeneral,
    DesMac,
    AesMac,
    DesIv,
    AesIv,
    Ctr,
    Gcm,
    Ccm
};

// Every mechanism that takes a parameter on the page, and a few that take none.
const struct
{
    CK_MECHANISM_TYPE type;
    Kind kind;
} kMechanisms[] = {
    {CKM_RSA_PKCS_OAEP, Kind::Oaep},
    {CKM_RSA_PKCS_PSS, Kind::Pss},
    {CKM_SHA1_RSA_PKCS_PSS, Kind::Pss},
    {CKM_SHA224_RSA_PKCS_PSS, Kind::Pss},
    {CKM_SHA256_RSA_PKCS_PSS, Kind::Pss},
    {CKM_SHA384_RSA_PKCS_PSS, Kind::Pss},
    {CKM_SHA512_RSA_PKCS_PSS, Kind::Pss},
    {CKM_MD2_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_MD5_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_SHA_1_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_RIPEMD128_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_RIPEMD160_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_SHA224_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_SHA256_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_SHA384_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_SHA512_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_SHA512_224_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_SHA512_256_HMAC_GENERAL, Kind::HmacGeneral},
    {CKM_DES_CBC, Kind::DesIv},
    {CKM_DES_CBC_PAD, Kind::DesIv},
    {CKM_DES3_CBC, Kind::DesIv},
    {CKM_DES3_CBC_PAD, Kind::DesIv},
    {CKM_DES_OFB64, Kind::DesIv},
    {CKM_DES_OFB8, Kind::DesIv},
    {CKM_DES_CFB64, Kind::DesIv},
    {CKM_DES_CFB8, Kind::DesIv},
    {CKM_DES_MAC_GENERAL, Kind::DesMac},
    {CKM_DES3_MAC_GENERAL, Kind::DesMac},
    {CKM_DES3_CMAC_GENERAL, Kind::DesMac},
    {CKM_AES_CBC, Kind::AesIv},
    {CKM_AES_CBC_PAD, Kind::AesIv},
    {CKM_AES_CTS, Kind::AesIv},
    {CKM_AES_OFB, Kind::AesIv},
    {CKM_AES_CFB64, Kind::AesIv},
    {CKM_AES_CFB8, Kind::AesIv},
    {CKM_AES_CFB128, Kind::AesIv},
    {CKM_AES_CFB1, Kind::AesIv},
    {CKM_AES_MAC_GENERAL, Kind::AesMac},
    {CKM_AES_CMAC_GENERAL, Kind::AesMac},
    {CKM_AES_CTR, Kind::Ctr},
    {CKM_AES_GCM, Kind::Gcm},
    {CKM_AES_CCM, Kind::Ccm},
    {CKM_RSA_PKCS, Kind::None},
    {CKM_SHA256_RSA_PKCS, Kind::None},
    {CKM_AES_ECB, Kind::None},
    {CKM_SHA256_HMAC, Kind::None},
    {CKM_ECDSA, Kind::None},
    {0x80001234UL, Kind::None},
};

// A pointer and length of the record: null with length 0, or a range inside
// the block after the record.
bool InsideBlock(const SecureBytes& block, size_t recordSize, const CK_BYTE* p, CK_ULONG length)
{
    // A null pointer with a nonzero length would send the module reading from address zero, so
    // null is accepted with length 0 alone.
    if (p == nullptr)
        return length == 0;
    // RecordOf must have run first: it proves the block is at least recordSize long, without which
    // start would lie past end.
    const CK_BYTE* start = block.data() + recordSize;
    const CK_BYTE* end = block.data() + block.size();
    // A non-null pointer with length 0 is refused, so an absent field has one form only. The test
    // p <= end has to come before the subtraction, since a negative difference would become a huge
    // length in the cast. With 12 bytes behind the record and p 2 bytes into them, length 10
    // passes and 11 fails.
    return length > 0 && p >= start && p <= end && length <= static_cast<CK_ULONG>(end - p);
}

// Returns a copy of the record made with memcpy, so the byte block need not be aligned for Record.
// Pointers inside the copy still point into the block, which must therefore outlive them.
template <typename Record>
Record RecordOf(const CK_MECHANISM& mechanism, const SecureBytes& block)
{
    FUZZ_CHECK(mechanism.pParameter == block.data());
    FUZZ_CHECK(mechanism.ulParameterLen == sizeof(Record));
    FUZZ_CHECK(block.size() >= sizeof(Record));
    Record record;
    std::memcpy(&record, block.data(), sizeof(record));
    return record;
}

// The attached parameter is well formed for its kind.
void CheckAttached(Kind kind, const CK_MECHANISM& mechanism, const SecureBytes& block, CK_ULONG inputLength,
                   int operation)
{
    switch (kind)
    {
    case Kind::None:
        FUZZ_CHECK(mechanism.pParameter == nullptr && mechanism.ulParameterLen == 0 && block.empty());
        break;
    case Kind::Oaep:
    {
        const auto r = RecordOf<CK_RSA_PKCS_OAEP_PARAMS>(mechanism, block);
        FUZZ_CHECK(r.source == CKZ_DATA_SPECIFIED);
        FUZZ_CHECK(InsideBlock(block, sizeof r, static_cast<CK_BYTE*>(r.pSourceData), r.ulSourceDataLen));
        // The exact size rules out slack. Together with InsideBlock it forces non-empty source
        // data to start right behind the record.
        FUZZ_CHECK(block.size() == sizeof r + r.ulSourceDataLen);
        break;
    }
    case Kind::Pss:
    {
        const auto r = RecordOf<CK_RSA_PKCS_PSS_PARAMS>(mechanism, block);
        // This limit matters only where CK_ULONG is wider than 32 bits; elsewhere it holds for
        // every value.
        FUZZ_CHECK(r.sLen <= 0xFFFFFFFFUL);
        FUZZ_CHECK(block.size() == sizeof r);
        break;
    }
    case Kind::HmacGeneral:
    case Kind::DesMac:
    case Kind::AesMac:
    {
        const auto length = RecordOf<CK_ULONG>(mechanism, block);
        // The MAC length may not exceed the cipher's block, 8 bytes for DES and 16 for AES. For
        // HMAC the 16 is just a start value, replaced below by the digest length of the mechanism.
        CK_ULONG bound = kind == Kind::DesMac ? 8 : 16;
        if (kind == Kind::HmacGeneral)
            FUZZ_CHECK(MechanismDigestLength(mechanism.mechanism, bound));
        FUZZ_CHECK(length <= bound);
        break;
    }
    case Kind::DesIv:
    case Kind::AesIv:
    {
        // An initialization vector is the whole parameter, with no structure around it, so the
        // block is compared directly and RecordOf is not used.
        const size_t size = kind == Kind::DesIv ? 8 : 16;
        FUZZ_CHECK(mechanism.pParameter == block.data() && mechanism.ulParameterLen == size &&
                   block.size() == size);
        break;
    }
    case Kind::Ctr:
    {
        const auto r = RecordOf<CK_AES_CTR_PARAMS>(mechanism, block);
        FUZZ_CHECK(r.ulCounterBits <= 0xFFFFFFFFUL);
        break;
    }
    case Kind::Gcm:
    {
        const auto r = RecordOf<CK_GCM_PARAMS>(mechanism, block);
        // InsideBlock alone would let a null IV with length 0 through; GCM must have one, while
        // its AAD may be absent.
        FUZZ_CHECK(r.pIv != nullptr);
        FUZZ_CHECK(InsideBlock(block, sizeof r, r.pIv, r.ulIvLen));
        FUZZ_CHECK(InsideBlock(block, sizeof r, r.pAAD, r.ulAADLen));
        // An IV of 12 bytes and an AAD of 20 need exactly 32 bytes behind the record. With the
        // order check that follows, this leaves no gap between record, IV and AAD.
        FUZZ_CHECK(block.size() == sizeof r + r.ulIvLen + r.ulAADLen);
        FUZZ_CHECK(r.pAAD == nullptr || r.pAAD >= r.pIv + r.ulIvLen); // no overlap
        break;
    }
    case Kind::Ccm:
    {
        const auto r = RecordOf<CcmParamsRecord>(mechanism, block);
        FUZZ_CHECK(InsideBlock(block, sizeof r, r.pNonce, r.ulNonceLen));
        FUZZ_CHECK(InsideBlock(block, sizeof r, r.pAAD, r.ulAADLen));
        FUZZ_CHECK(block.size() == sizeof r + r.ulNonceLen + r.ulAADLen);
        // Unlike the GCM case, a missing nonce is tolerated here, so the order is compared only
        // when both pointers are set.
        FUZZ_CHECK(r.pAAD == nullptr || r.pNonce == nullptr || r.pAAD >= r.pNonce + r.ulNonceLen);
        // Encryption input is plain data, so its length is taken as it is. Other operations get
        // input that ends with the MAC: 100 bytes with a 16-byte MAC give a data length of 84, and
        // 16 bytes must have been refused. An operation of -1 skips both checks.
        if (operation == OperationEncryption)
            FUZZ_CHECK(r.ulDataLen == inputLength);
        else if (operation >= 0) // the full parse: data length is the input less the MAC
            FUZZ_CHECK(inputLength > r.ulMACLen && r.ulDataLen == inputLength - r.ulMACLen);
        break;
    }
    }
}

// The mechanism type is not covered here; callers check separately that it survived the parse.
void CheckNothingAttached(const CK_MECHANISM& mechanism, const SecureBytes& block)
{
    FUZZ_CHECK(mechanism.pParameter == nullptr);
    FUZZ_CHECK(mechanism.ulParameterLen == 0);
    FUZZ_CHECK(block.empty());
}

// A mechanism that still carries the parameter of an earlier parse.
void Stale(CK_MECHANISM& mechanism, SecureBytes& block)
{
    // Replacing the block without resetting pParameter would leave a dangling pointer, which the
    // checks after the parse then notice.
    block = SecureBytes(24);
    mechanism.pParameter = block.data();
    mechanism.ulParameterLen = 24;
}

using Grammar = bool (*)(const wxString&, CK_MECHANISM&, SecureBytes&);

// A grammar receives neither input length nor operation, hence the 0 and -1, which switch off the
// CCM data length checks.
void CheckGrammar(Grammar parse, CK_MECHANISM_TYPE type, Kind kind, const wxString& text)
{
    CK_MECHANISM mechanism = {type, nullptr, 0};
    SecureBytes block;
    if (parse(text, mechanism, block))
        CheckAttached(kind, mechanism, block, 0, -1);
    else
        CheckNothingAttached(mechanism, block);
    FUZZ_CHECK(mechanism.mechanism == type);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    // The modulus is the table size, so adding a row changes which mechanism existing inputs
    // select.
    const auto& entry = kMechanisms[in.Byte() % (sizeof kMechanisms / sizeof kMechanisms[0])];
    const int operation = in.Byte() % 4;
    // An odd byte reads a full 8-byte number, an even one a single byte, so both huge lengths and
    // lengths near a MAC's size come up often.
    const CK_ULONG inputLength = in.Byte() & 1 ? in.Number(8) : in.Byte();
    const wxString text = in.Text(2048);

    CK_MECHANISM mechanism = {entry.type, nullptr, 0};
    SecureBytes block;
    Stale(mechanism, block);
    const MechanismParameterResult result = ParseMechanismParameter(text, mechanism, block, inputLength, operation);
    FUZZ_CHECK(mechanism.mechanism == entry.type);
    FUZZ_CHECK(result.ok == result.warning.empty());
    FUZZ_CHECK(static_cast<bool>(result) == result.ok);
    if (result)
    {
        // A mechanism without a parameter must refuse non-empty text instead of ignoring it.
        FUZZ_CHECK(entry.kind != Kind::None || text.empty());
        CheckAttached(entry.kind, mechanism, block, inputLength, operation);
    }
    else
    {
        CheckNothingAttached(mechanism, block);
        // The warning has to name the mechanism, except for OAEP and CCM, whose warnings are
        // exempt.
        FUZZ_CHECK(result.warning.Find(MechanismName(entry.type)) != wxNOT_FOUND ||
                   entry.kind == Kind::Oaep || entry.kind == Kind::Ccm);
    }

    // The same text through each grammar alone.
    CheckGrammar(ParseOaepParams, CKM_RSA_PKCS_OAEP, Kind::Oaep, text);
    CheckGrammar(ParsePssParams, CKM_RSA_PKCS_PSS, Kind::Pss, text);
    CheckGrammar(ParseCcmParams, CKM_AES_CCM, Kind::Ccm, text);
    CheckGrammar(ParseGcmParams, CKM_AES_GCM, Kind::Gcm, text);
    CheckGrammar(ParseCtrParams, CKM_AES_CTR, Kind::Ctr, text);

    // The 77 is a marker: a failed parse must leave it untouched. The value of a successful parse
    // is not compared.
    unsigned long long number = 77;
    if (!ParseParameterNumber(text, number))
        FUZZ_CHECK(number == 77);
    return 0;
}
