/*
 * Parses the parameter text of a mechanism into the binary record that PKCS#11 expects and hangs
 * it on the CK_MECHANISM. ParseMechanismParameter first drops the old parameter, then KindOf picks
 * the grammar, and the chosen parser attaches a block only after the whole text has been accepted.
 * Structured texts are split at ";" into key=value pieces whose order is fixed; arrays such as an
 * IV or AAD are packed behind the record in one block, and the record's pointers are filled in
 * afterwards. A failure is reported as a warning text, with the mechanism left without a
 * parameter.
 */
#include "vocab/MechanismParams.h"

#include "vocab/HexText.h"
#include "vocab/Names.h"

#include <wx/tokenzr.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace
{
// The shape of parameter a mechanism takes. Mechanisms that share a value share the grammar, the
// limits and the warning text in ParseMechanismParameter.
enum class ParameterKind
{
    None,
    Oaep,
    Pss,
    HmacGeneral,
    DesMacGeneral,
    AesMacGeneral,
    DesIv,
    AesIv,
    Ctr,
    Gcm,
    Ccm
};

// Groups mechanism types by parameter shape. A type that is not listed ends as None, and then any
// non-empty text is refused, so a new mechanism with a parameter needs a case here as well as a
// parser.
ParameterKind KindOf(CK_MECHANISM_TYPE type)
{
    switch (type)
    {
    case CKM_RSA_PKCS_OAEP:
        return ParameterKind::Oaep;
    case CKM_RSA_PKCS_PSS:
    case CKM_SHA1_RSA_PKCS_PSS:
    case CKM_SHA224_RSA_PKCS_PSS:
    case CKM_SHA256_RSA_PKCS_PSS:
    case CKM_SHA384_RSA_PKCS_PSS:
    case CKM_SHA512_RSA_PKCS_PSS:
        return ParameterKind::Pss;
    case CKM_MD2_HMAC_GENERAL:
    case CKM_MD5_HMAC_GENERAL:
    case CKM_SHA_1_HMAC_GENERAL:
    case CKM_RIPEMD128_HMAC_GENERAL:
    case CKM_RIPEMD160_HMAC_GENERAL:
    case CKM_SHA224_HMAC_GENERAL:
    case CKM_SHA256_HMAC_GENERAL:
    case CKM_SHA384_HMAC_GENERAL:
    case CKM_SHA512_HMAC_GENERAL:
    case CKM_SHA512_224_HMAC_GENERAL:
    case CKM_SHA512_256_HMAC_GENERAL:
        return ParameterKind::HmacGeneral;
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
    case CKM_DES_OFB64:
    case CKM_DES_OFB8:
    case CKM_DES_CFB64:
    case CKM_DES_CFB8:
        return ParameterKind::DesIv;
    case CKM_DES_MAC_GENERAL:
    case CKM_DES3_MAC_GENERAL:
    case CKM_DES3_CMAC_GENERAL:
        return ParameterKind::DesMacGeneral;
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
    case CKM_AES_CTS:
    case CKM_AES_OFB:
    case CKM_AES_CFB64:
    case CKM_AES_CFB8:
    case CKM_AES_CFB128:
    case CKM_AES_CFB1:
        return ParameterKind::AesIv;
    case CKM_AES_MAC_GENERAL:
    case CKM_AES_CMAC_GENERAL:
        return ParameterKind::AesMacGeneral;
    case CKM_AES_CTR:
        return ParameterKind::Ctr;
    case CKM_AES_GCM:
        return ParameterKind::Gcm;
    case CKM_AES_CCM:
        return ParameterKind::Ccm;
    default:
        return ParameterKind::None;
    }
}

// Removes blanks, tabs and line breaks, splits at ";" and lower-cases the
// pieces. An empty piece at the start or between separators counts; a
// separator at the very end adds none.
bool SplitPieces(const wxString& text, size_t minPieces, size_t maxPieces, std::vector<wxString>& pieces)
{
    wxString compact(text);
    for (const wxChar* blank : {wxT(" "), wxT("\t"), wxT("\r"), wxT("\n")})
        compact.Replace(blank, wxEmptyString);

    pieces.clear();
    // Empty pieces are kept so that positions stay fixed: "a;;b" gives three pieces, and the
    // parsers, which index by position, see the gap as a piece with no key.
    wxStringTokenizer tokenizer(compact, wxT(";"), wxTOKEN_RET_EMPTY);
    while (tokenizer.HasMoreTokens())
    {
        pieces.push_back(tokenizer.GetNextToken().Lower());
        // Stops at the first piece too many, so a long text is not split to its end.
        if (pieces.size() > maxPieces)
            return false;
    }
    // Callers index the pieces without further checks up to minPieces, so this lower limit is what
    // keeps those accesses in range.
    return pieces.size() >= minPieces;
}

// The value of a piece that begins with one of the keys (each ending in "="),
// i.e. everything after its first "=".
bool PieceValue(const wxString& piece, std::initializer_list<const char*> keys, wxString& valueText)
{
    // The comparison is case-sensitive. It works for input of either case because SplitPieces has
    // lower-cased the pieces, so the keys passed in must be lower-case too.
    for (const char* key : keys)
    {
        if (piece.StartsWith(wxString::FromAscii(key)))
        {
            // With "slen=32" and the key "slen=" this leaves "32". The result may be empty;
            // whether that is acceptable is decided by the parser of the value.
            valueText = piece.AfterFirst('=');
            return true;
        }
    }
    return false;
}

// A number of the structured grammars: at most 32 bits.
bool ParseNumber32(const wxString& text, CK_ULONG& number)
{
    unsigned long long parsed = 0;
    // The 32-bit limit keeps the cast below free of loss even where CK_ULONG has only 32 bits.
    if (!ParseParameterNumber(text, parsed) || parsed > 0xFFFFFFFFULL)
        return false;
    number = static_cast<CK_ULONG>(parsed);
    return true;
}

// Hexadecimal bytes that may be absent: an empty value gives no bytes.
bool OptionalHex(const wxString& text, std::vector<CK_BYTE>& bytes)
{
    bytes.clear();
    // The empty case must be tested first, since HexFieldToBytes fails on empty text. This is what
    // lets "AAD=" stand for no additional data.
    return text.empty() || HexFieldToBytes(text, bytes);
}

// Builds one block: the record followed by its arrays. `arrays` receives the
// addresses where each array landed (null for an empty one).
template <typename Record>
SecureBytes BuildBlock(const Record& record, std::initializer_list<const std::vector<CK_BYTE>*> arrays,
                       std::vector<CK_BYTE_PTR>& where)
{
    // Adds up the exact size before allocating, because the addresses handed out below would go
    // stale if the block grew later. With a 48-byte CCM record, a 7-byte nonce and no AAD, the
    // block has 55 bytes, the nonce lies at offset 48 and `where` becomes {block + 48, null}.
    size_t total = sizeof(Record);
    for (const auto* bytes : arrays)
        total += bytes->size();
    SecureBytes block(total);
    // This first copy still has null array pointers. The caller sets them from `where` and writes
    // the record again with StoreRecord.
    std::memcpy(block.data(), &record, sizeof(Record));
    size_t offset = sizeof(Record);
    where.clear();
    for (const auto* bytes : arrays)
    {
        // An empty array still gets its entry, so the indexes of `where` match the order of
        // `arrays`.
        if (bytes->empty())
        {
            where.push_back(nullptr);
            continue;
        }
        // The arrays are plain bytes and need no alignment, so they follow one another without
        // padding.
        std::memcpy(block.data() + offset, bytes->data(), bytes->size());
        where.push_back(block.data() + offset);
        offset += bytes->size();
    }
    return block;
}

// Overwrites the record at the start of a block and leaves the arrays behind it alone. The block
// must already hold at least sizeof(Record) bytes.
template <typename Record>
void StoreRecord(SecureBytes& block, const Record& record)
{
    std::memcpy(block.data(), &record, sizeof(Record));
}

// Hands the built block over to the caller's `block` and points the mechanism at it. The length is
// passed separately because it covers the record only: an OAEP block with 4 source bytes is 4
// bytes longer than ulParameterLen says.
void Attach(CK_MECHANISM& mechanism, SecureBytes& block, SecureBytes&& built, CK_ULONG length)
{
    // Pointers inside the record were taken before this move, so they rely on the move passing on
    // the same storage rather than copying it.
    block = std::move(built);
    // Read after the move, so that the pointer refers to the block that the caller keeps.
    mechanism.pParameter = block.data();
    mechanism.ulParameterLen = length;
}

void Detach(CK_MECHANISM& mechanism, SecureBytes& block)
{
    // The mechanism lets go of the pointer before the storage is released, so it is not left
    // pointing at freed memory.
    mechanism.pParameter = nullptr;
    mechanism.ulParameterLen = 0;
    block.Release();
}

// Parses a parameter that is a bare CK_ULONG, such as the length of a general-length MAC. The
// bound itself is allowed, and so is 0. The text is not stripped of blanks here, so " 8" fails
// where "8" passes.
bool ParseBoundedNumber(const wxString& text, unsigned long long bound, CK_MECHANISM& mechanism, SecureBytes& block)
{
    unsigned long long parsed = 0;
    if (!ParseParameterNumber(text, parsed) || parsed > bound)
        return false;
    const CK_ULONG length = static_cast<CK_ULONG>(parsed);
    // `length` is a local variable, so the parameter has to live in the block and not point at it.
    Attach(mechanism, block, SecureBytes(reinterpret_cast<const CK_BYTE*>(&length), sizeof(length)),
           sizeof(CK_ULONG));
    return true;
}

bool ParseIv(const wxString& text, size_t size, CK_MECHANISM& mechanism, SecureBytes& block)
{
    std::vector<CK_BYTE> iv;
    // The exact size check also catches a single digit, for which HexFieldToBytes succeeds with no
    // bytes. An 8-byte IV takes 16 digits, with blanks between them allowed.
    if (!HexFieldToBytes(text, iv) || iv.size() != size)
        return false;
    Attach(mechanism, block, SecureBytes(iv.data(), iv.size()), size);
    return true;
}

// Supplies the mechanism name as the only argument, so a format used here must hold exactly one
// %s.
wxString Message(const wxString& format, CK_MECHANISM_TYPE type)
{
    return wxString::Format(format, MechanismName(type));
}

// Has no placeholder, because only one mechanism uses this grammar; it is shown as it stands and
// does not go through Message.
const wxChar* const kOaepMessage =
    wxT("Invalid parameter for CKM_RSA_PKCS_OAEP mechanism.\n\nIt must be in the format ")
    wxT("\"hashAlg=HASHNAME;mgf=MGFHASHNAME;SourceData=XXXX..XX\" or \"hashAlg=HASHNAME;mgf=MGFHASHNAME\" ")
    wxT("if no SourceData specified.\n\nFor example: \"hashAlg=SHA256;mgf=SHA256;SourceData=3A03AF0B\" ")
    wxT("specifies OAEP parameters as : hashAlgo = CKM_SHA256, mgf = CKG_MGF1_SHA256; ")
    wxT("pSourceData = {0x3A;0x03;0xAF;0x0B}");
const wxChar* const kPssMessage =
    wxT("Invalid parameter for %s mechanism.\n\nIt must be in the format ")
    wxT("\"hashAlg=HASHNAME;mgf=MGFHASHNAME;sLen=LL\".\n\nFor example: \"hashAlg=SHA256;mgf=SHA256;sLen=32\" ")
    wxT("specifies PSS parameters as : hashAlgo = CKM_SHA256, mgf = CKG_MGF1_SHA256; sLen = 32");
// Takes two arguments, the name and the digest length as an int, so it is formatted directly and
// not through Message.
const wxChar* const kHmacMessage =
    wxT("Invalid parameter for %s mechanism. It must be an integer value between 0 and %d");
const wxChar* const kDesMacMessage =
    wxT("Invalid parameter for %s mechanism. It must be an integer value between 0 and 8");
const wxChar* const kAesMacMessage =
    wxT("Invalid parameter for %s mechanism. It must be an integer value between 0 and 16");
const wxChar* const kDesIvMessage =
    wxT("Invalid parameter for %s mechanism. It should 8 bytes in hexadecimal format");
const wxChar* const kAesIvMessage =
    wxT("Invalid parameter for %s mechanism. It should 16 bytes in hexadecimal format");
const wxChar* const kCtrMessage =
    wxT("Invalid parameter for %s mechanism.\n\nIt must be in the format \"counterBits=LL;cb==XXXX..XX\" ")
    wxT("with cb encoded as 16-bytes array in hexadecimal format.\n\nFor example: ")
    wxT("\"counterBits=32;cb=000102030405060708090A0B0C0D0E0F\" specifies CTR parameters as : ")
    wxT("counterBits = 32 and cb = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, ")
    wxT("0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}");
const wxChar* const kGcmMessage =
    wxT("Invalid parameter for %s mechanism.\n\nIt must be in the format ")
    wxT("\"IV=XXXX..XX;IVBits=LL;AAD=XXXX..XX;tagBits=TT\".\n\nFor example: ")
    wxT("\"IV=0102030405060708090A0B0C;IVBits=96;AAD=;tagBits=16\" specifies CCM parameters as : ")
    wxT("IV = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}, IVBits = 96, ")
    wxT("AAD = {}, tagBits = 16");
const wxChar* const kCcmMessage =
    wxT("Invalid parameter for %s mechanism.\n\nIt must be in the format ")
    wxT("\"Nonce=XXXX..XX;AAD=XXXX..XX;macLength=LL..L\".\n\nFor example: ")
    wxT("\"Nonce=01020304050607;AAD=;macLen=12\" specifies CCM parameters as : ")
    wxT("Nonce = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, AAD = {}, MacLength = 12");
const wxChar* const kCcmInputMessage =
    wxT("The specified operation input is too small (%s bytes) for the MAC Length (%s bytes) ")
    wxT("specified in the parameters");
const wxChar* const kNotSupportedMessage = wxT("Parameter not supported for %s mechanism");
} // namespace

// Works out the base from the prefix, then gathers the digits one by one: "16", "0x10" and "020"
// all give 16. A sign or a blank is no digit and fails the text. `number` is written only on
// success.
bool ParseParameterNumber(const wxString& text, unsigned long long& number)
{
    if (text.empty())
        return false;
    unsigned base = 10;
    size_t start = 0;
    if (text.length() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        start = 2;
        // "0x" with nothing after it would otherwise pass as 0.
        if (text.length() == 2)
            return false;
    }
    else if (text[0] == '0')
        base = 8;

    // For octal the leading zero is read as a digit too, which changes nothing in the value and
    // lets a plain "0" pass.
    unsigned long long result = 0;
    for (size_t i = start; i < text.length(); ++i)
    {
        const int value = HexDigitValue(text[i].GetValue());
        if (value < 0)
            return false;
        const unsigned digit = static_cast<unsigned>(value);
        // HexDigitValue accepts digits up to 15, so the base has to be enforced here; "08" fails
        // because 8 is not an octal digit, and "1A" because 10 is not a decimal one.
        if (digit >= base)
            return false;
        // Tests for overflow before multiplying, as the unsigned result would wrap silently. In
        // decimal, 1844674407370955161 may still take a final 5, which gives the largest 64-bit
        // value, but not a 6.
        if (result > (~0ULL - digit) / base)
            return false;
        result = result * base + digit;
    }
    number = result;
    return true;
}

// Looks the name up in a fixed table and leaves `hash` untouched when it is not there. Separators
// count: "SHA256" matches, "SHA-256" does not.
bool HashNameToMechanism(const wxString& name, CK_MECHANISM_TYPE& hash)
{
    static const struct
    {
        const wxChar* name;
        CK_MECHANISM_TYPE type;
    } table[] = {
        {wxT("MD5"), CKM_MD5},
        {wxT("MD2"), CKM_MD2},
        {wxT("RIPEMD160"), CKM_RIPEMD160},
        {wxT("RIPEMD128"), CKM_RIPEMD128},
        {wxT("SHA1"), CKM_SHA_1},
        {wxT("SHA224"), CKM_SHA224},
        {wxT("SHA256"), CKM_SHA256},
        {wxT("SHA384"), CKM_SHA384},
        {wxT("SHA512"), CKM_SHA512},
        {wxT("SHA512_224"), CKM_SHA512_224},
        {wxT("SHA512_256"), CKM_SHA512_256},
    };
    for (const auto& entry : table)
    {
        if (name.IsSameAs(entry.name, false))
        {
            hash = entry.type;
            return true;
        }
    }
    return false;
}

// Accepts the short or the long form, such as "SHA256" or "MGF1_SHA256". The table covers fewer
// hashes than HashNameToMechanism, so "MD5" is valid as a hash but not as a mask generator.
bool MgfNameToGenerator(const wxString& name, CK_RSA_PKCS_MGF_TYPE& mgf)
{
    static const struct
    {
        const wxChar* shortName;
        const wxChar* longName;
        CK_RSA_PKCS_MGF_TYPE generator;
    } table[] = {
        {wxT("SHA1"), wxT("MGF1_SHA1"), CKG_MGF1_SHA1},
        {wxT("SHA224"), wxT("MGF1_SHA224"), CKG_MGF1_SHA224},
        {wxT("SHA256"), wxT("MGF1_SHA256"), CKG_MGF1_SHA256},
        {wxT("SHA384"), wxT("MGF1_SHA384"), CKG_MGF1_SHA384},
        {wxT("SHA512"), wxT("MGF1_SHA512"), CKG_MGF1_SHA512},
    };
    for (const auto& entry : table)
    {
        if (name.IsSameAs(entry.shortName, false) || name.IsSameAs(entry.longName, false))
        {
            mgf = entry.generator;
            return true;
        }
    }
    return false;
}

// Expects the hash, then the mask generator, then optionally the source data. The output arguments
// are not touched until everything has parsed, so each early return leaves them as they were.
bool ParseOaepParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block)
{
    std::vector<wxString> pieces;
    if (!SplitPieces(text, 2, 3, pieces))
        return false;

    CK_RSA_PKCS_OAEP_PARAMS record = {};
    wxString hashName, mgfName, sourceText;
    if (!PieceValue(pieces[0], {"hash=", "hashalg="}, hashName) || !HashNameToMechanism(hashName, record.hashAlg))
        return false;
    if (!PieceValue(pieces[1], {"mgf="}, mgfName) || !MgfNameToGenerator(mgfName, record.mgf))
        return false;
    std::vector<CK_BYTE> source;
    // Both a missing piece and an empty "sourcedata=" leave `source` empty, which becomes a length
    // of 0 and a null pointer.
    if (pieces.size() == 3)
    {
        if (!PieceValue(pieces[2], {"sourcedata=", "source="}, sourceText) || !OptionalHex(sourceText, source))
            return false;
    }
    record.source = CKZ_DATA_SPECIFIED;
    record.ulSourceDataLen = source.size();

    std::vector<CK_BYTE_PTR> where;
    SecureBytes built = BuildBlock(record, {&source}, where);
    // The address is known only once the block exists, so the record is completed here and stored
    // a second time; without that the block would keep the null pointer.
    record.pSourceData = where[0];
    StoreRecord(built, record);
    Attach(mechanism, block, std::move(built), sizeof(CK_RSA_PKCS_OAEP_PARAMS));
    return true;
}

// Takes exactly three pieces in the order hash, mask generator, salt length. The salt length may
// be written in any base that ParseParameterNumber knows.
bool ParsePssParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block)
{
    std::vector<wxString> pieces;
    if (!SplitPieces(text, 3, 3, pieces))
        return false;

    CK_RSA_PKCS_PSS_PARAMS record = {};
    wxString hashName, mgfName, saltText;
    if (!PieceValue(pieces[0], {"hash=", "hashalg="}, hashName) || !HashNameToMechanism(hashName, record.hashAlg))
        return false;
    if (!PieceValue(pieces[1], {"mgf="}, mgfName) || !MgfNameToGenerator(mgfName, record.mgf))
        return false;
    if (!PieceValue(pieces[2], {"saltlen=", "saltlength=", "slen="}, saltText) || !ParseNumber32(saltText, record.sLen))
        return false;

    // This record holds no pointers, so it makes up the whole block and BuildBlock is not needed.
    Attach(mechanism, block, SecureBytes(reinterpret_cast<const CK_BYTE*>(&record), sizeof(record)),
           sizeof(CK_RSA_PKCS_PSS_PARAMS));
    return true;
}

// Parses nonce, AAD and MAC length, each of which must be present by key, though the nonce and AAD
// values may be empty. ulDataLen stays 0 here, because it depends on the operation's input;
// ParseMechanismParameter sets it afterwards, and a direct caller has to do so itself.
bool ParseCcmParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block)
{
    std::vector<wxString> pieces;
    if (!SplitPieces(text, 3, 3, pieces))
        return false;

    CcmParamsRecord record = {};
    wxString nonceText, aadText, macText;
    std::vector<CK_BYTE> nonce, aad;
    if (!PieceValue(pieces[0], {"nonce="}, nonceText) || !OptionalHex(nonceText, nonce))
        return false;
    if (!PieceValue(pieces[1], {"aad="}, aadText) || !OptionalHex(aadText, aad))
        return false;
    if (!PieceValue(pieces[2], {"maclen="}, macText) || !ParseNumber32(macText, record.ulMACLen))
        return false;
    record.ulNonceLen = nonce.size();
    record.ulAADLen = aad.size();

    std::vector<CK_BYTE_PTR> where;
    SecureBytes built = BuildBlock(record, {&nonce, &aad}, where);
    // The indexes follow the order of the list given to BuildBlock, nonce first and AAD second;
    // both places must change together.
    record.pNonce = where[0];
    record.pAAD = where[1];
    StoreRecord(built, record);
    Attach(mechanism, block, std::move(built), sizeof(CcmParamsRecord));
    return true;
}

// Takes exactly four pieces: IV, IV bits, AAD and tag bits. The two bit counts are the numbers as
// typed, while the byte lengths come from the parsed arrays, so a 12-byte IV gives a ulIvLen of
// 12.
bool ParseGcmParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block)
{
    std::vector<wxString> pieces;
    if (!SplitPieces(text, 4, 4, pieces))
        return false;

    CK_GCM_PARAMS record = {};
    wxString ivText, ivBitsText, aadText, tagBitsText;
    std::vector<CK_BYTE> iv, aad;
    // The IV must hold bytes: a single odd digit is dropped and leaves none.
    if (!PieceValue(pieces[0], {"iv="}, ivText) || !HexFieldToBytes(ivText, iv) || iv.empty())
        return false;
    if (!PieceValue(pieces[1], {"ivbits="}, ivBitsText) || !ParseNumber32(ivBitsText, record.ulIvBits))
        return false;
    if (!PieceValue(pieces[2], {"aad="}, aadText) || !OptionalHex(aadText, aad))
        return false;
    if (!PieceValue(pieces[3], {"tagbits="}, tagBitsText) || !ParseNumber32(tagBitsText, record.ulTagBits))
        return false;
    record.ulIvLen = iv.size();
    record.ulAADLen = aad.size();

    std::vector<CK_BYTE_PTR> where;
    SecureBytes built = BuildBlock(record, {&iv, &aad}, where);
    record.pIv = where[0];
    record.pAAD = where[1];
    StoreRecord(built, record);
    Attach(mechanism, block, std::move(built), sizeof(CK_GCM_PARAMS));
    return true;
}

// Takes the number of counter bits and the full initial counter block. The block is an array
// inside the record, not a pointer, so nothing has to be packed behind it.
bool ParseCtrParams(const wxString& text, CK_MECHANISM& mechanism, SecureBytes& block)
{
    std::vector<wxString> pieces;
    if (!SplitPieces(text, 2, 2, pieces))
        return false;

    CK_AES_CTR_PARAMS record = {};
    wxString bitsText, blockText;
    std::vector<CK_BYTE> counterBlock;
    if (!PieceValue(pieces[0], {"counterbits="}, bitsText) || !ParseNumber32(bitsText, record.ulCounterBits))
        return false;
    // The size must be checked before the copy below, which reads sizeof(record.cb) bytes whatever
    // the text held.
    if (!PieceValue(pieces[1], {"cb="}, blockText) || !HexFieldToBytes(blockText, counterBlock) ||
        counterBlock.size() != sizeof(record.cb))
        return false;
    std::memcpy(record.cb, counterBlock.data(), sizeof(record.cb));

    Attach(mechanism, block, SecureBytes(reinterpret_cast<const CK_BYTE*>(&record), sizeof(record)),
           sizeof(CK_AES_CTR_PARAMS));
    return true;
}

MechanismParameterResult ParseMechanismParameter(const wxString& text, CK_MECHANISM& mechanism,
                                                 SecureBytes& block, CK_ULONG inputLength, int operation)
{
    MechanismParameterResult result;
    // Clears any earlier parameter first, so the parsers start from an empty block and a failed
    // parse cannot leave an old value in use.
    Detach(mechanism, block);
    const CK_MECHANISM_TYPE type = mechanism.mechanism;

    switch (KindOf(type))
    {
    case ParameterKind::Oaep:
        if (!ParseOaepParams(text, mechanism, block))
            result.warning = kOaepMessage;
        break;
    case ParameterKind::Pss:
        if (!ParsePssParams(text, mechanism, block))
            result.warning = Message(kPssMessage, type);
        break;
    case ParameterKind::HmacGeneral:
    {
        // The upper limit is the digest length of the mechanism's hash, which also appears in the
        // warning; with a digest of 32 bytes, 32 passes and 33 does not.
        CK_ULONG digestLength = 0;
        MechanismDigestLength(type, digestLength);
        if (!ParseBoundedNumber(text, digestLength, mechanism, block))
            result.warning = wxString::Format(kHmacMessage, MechanismName(type), static_cast<int>(digestLength));
        break;
    }
    case ParameterKind::DesMacGeneral:
        if (!ParseBoundedNumber(text, 8, mechanism, block))
            result.warning = Message(kDesMacMessage, type);
        break;
    case ParameterKind::AesMacGeneral:
        if (!ParseBoundedNumber(text, 16, mechanism, block))
            result.warning = Message(kAesMacMessage, type);
        break;
    case ParameterKind::DesIv:
        if (!ParseIv(text, 8, mechanism, block))
            result.warning = Message(kDesIvMessage, type);
        break;
    case ParameterKind::AesIv:
        if (!ParseIv(text, 16, mechanism, block))
            result.warning = Message(kAesIvMessage, type);
        break;
    case ParameterKind::Ctr:
        if (!ParseCtrParams(text, mechanism, block))
            result.warning = Message(kCtrMessage, type);
        break;
    case ParameterKind::Gcm:
        if (!ParseGcmParams(text, mechanism, block))
            result.warning = Message(kGcmMessage, type);
        break;
    case ParameterKind::Ccm:
        if (!ParseCcmParams(text, mechanism, block))
        {
            result.warning = Message(kCcmMessage, type);
            break;
        }
        {
            // Apart from encryption the input is the data followed by the MAC.
            CcmParamsRecord record;
            // Works on a copy of the record just attached. The nonce and AAD pointers travel with
            // it unchanged, so storing it back keeps them valid.
            std::memcpy(&record, block.data(), sizeof(record));
            if (operation == OperationEncryption)
                record.ulDataLen = inputLength;
            else if (inputLength > record.ulMACLen)
                record.ulDataLen = inputLength - record.ulMACLen;
            else
            {
                // The block is already attached at this point. Leaving the switch with a warning
                // set makes the common exit below detach it again.
                result.warning = wxString::Format(kCcmInputMessage, SignedDec(inputLength), SignedDec(record.ulMACLen));
                break;
            }
            // Written into the same storage, so mechanism.pParameter needs no update.
            StoreRecord(block, record);
        }
        break;
    case ParameterKind::None:
        // Empty text is the valid case here and leaves the mechanism with a null parameter of
        // length 0. Text of blanks alone is not empty and is refused.
        if (!text.empty())
            result.warning = Message(kNotSupportedMessage, type);
        break;
    }

    // Success is read from the warning alone, so every branch that fails must set a non-empty
    // text; otherwise the caller would go on without a parameter.
    result.ok = result.warning.empty();
    if (!result.ok)
        Detach(mechanism, block);
    return result;
}
