/*
 * Makes certificates, keys and PKCS#12 files on demand with the openssl command line, in one
 * temporary folder shared by the whole process. Path, Bytes and CertificateDer first pass the name
 * to Make, which runs the recipe of a file that does not exist yet; recipes call Make again for
 * the files they build on. Keys are random, so contents differ from run to run but fit together
 * within one. Failures are reported through GoogleTest, so the functions belong inside a running
 * test.
 */
#include "ImportFiles.h"

#include "core/SoftHsmEnv.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace importfiles {
namespace {

// Ties the folder's life to an object, so that it is removed when the static in Dir() is destroyed
// at exit.
struct Folder
{
    Folder() : dir(MakeTempDir("keystead-import")) {}
    ~Folder() { RemoveTree(dir); }
    std::string dir;
};

// The folder is made at the first call and stays the same afterwards, which lets later tests reuse
// earlier files.
const std::string& Dir()
{
    static Folder folder;
    return folder.dir;
}

// Only existence counts, not content: the zero-length empty.crt is as good as made.
bool Exists(const std::string& name)
{
    struct stat info;
    return stat((Dir() + "/" + name).c_str(), &info) == 0;
}

// The stream closes on return, so the bytes are in the file before an openssl command reads it.
void Write(const std::string& name, const std::string& bytes)
{
    std::ofstream out(Dir() + "/" + name, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string Read(const std::string& name)
{
    std::ifstream in(Dir() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Base64(const std::string& bytes)
{
    // Four characters for each started group of three bytes, and one more for the zero byte
    // EVP_EncodeBlock appends. For 10 bytes that is 17; the call returns 16, and the resize drops
    // the zero.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The last line gets a line end too, even when short: 130 characters become lines of 64, 64 and 2.
std::string Wrapped(const std::string& text, const std::string& lineEnd)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += 64)
        out += text.substr(i, 64) + lineEnd;
    return out;
}

// Expects bare \n in the text; a \r already there would be doubled.
std::string WithCrlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// keyCommand has to write stem.key, the name the second command reads. The subject goes to the
// shell unquoted, so it must hold no spaces.
void SelfSigned(const std::string& stem, const std::string& keyCommand, const std::string& subject)
{
    OpenSsl(keyCommand);
    OpenSsl("req -x509 -key " + stem + ".key -out " + stem + ".pem -subj " + subject + " -days 30");
}

// The hexadecimal digits of a field in the text form of a key ("name:" up to
// "next:", or to the end when `next` is empty).
std::string KeyField(const std::string& text, const std::string& name, const std::string& next)
{
    const size_t start = text.find(name + ":");
    const size_t end = next.empty() ? text.size() : text.find(next + ":", start);
    std::string hex;
    // Starts after the label's own line, since a label such as "exponent1" has letters and digits
    // that would pass as hexadecimal. Colons and blanks drop out: "00:d3:" gives "00d3".
    for (size_t i = text.find('\n', start); i < end; ++i)
        if (isxdigit(static_cast<unsigned char>(text[i])))
            hex += text[i];
    return hex;
}

// Returns the text even after a failed command; EXPECT is used because ASSERT works only in
// functions returning void.
std::string KeyText(const std::string& command)
{
    std::string text;
    EXPECT_EQ(RunCommand("cd " + ShellQuote(Dir()) + " && openssl " + command + " -noout -text", &text), 0) << text;
    return text;
}

// The RSAPrivateKey of user.key with all five CRT fields zero.
void ZeroCrtKey()
{
    const std::string text = KeyText("rsa -in user.key");
    auto field = [&](const std::string& name, const std::string& next) { return KeyField(text, name, next); };
    // The lines of [rsa] become the INTEGERs of the sequence in this order. The exponent is
    // written as 65537, openssl's default, because the key's text shows it on the label's line,
    // which KeyField skips.
    Write("nocrt.cnf", "asn1=SEQUENCE:rsa\n[rsa]\nversion=INTEGER:0\nn=INTEGER:0x" + field("modulus", "publicExponent") +
                           "\ne=INTEGER:65537\nd=INTEGER:0x" + field("privateExponent", "prime1") +
                           "\np=INTEGER:0\nq=INTEGER:0\ndp=INTEGER:0\ndq=INTEGER:0\nqinv=INTEGER:0\n");
    OpenSsl("asn1parse -genconf nocrt.cnf -out nocrt.der -noout");
    OpenSsl("rsa -inform DER -in nocrt.der -out nocrt.key");
}

// The RSAPrivateKey of user.key with its two CRT exponents swapped: the public
// part still matches the certificate, the private parts disagree.
void SwappedCrtKey()
{
    const std::string text = KeyText("rsa -in user.key");
    auto field = [&](const std::string& name, const std::string& next) { return KeyField(text, name, next); };
    // dp takes the digits of exponent2 and dq those of exponent1; the other fields are copied
    // unchanged.
    Write("badcrt.cnf", "asn1=SEQUENCE:rsa\n[rsa]\nversion=INTEGER:0\nn=INTEGER:0x" + field("modulus", "publicExponent") +
                            "\ne=INTEGER:65537\nd=INTEGER:0x" + field("privateExponent", "prime1") +
                            "\np=INTEGER:0x" + field("prime1", "prime2") + "\nq=INTEGER:0x" + field("prime2", "exponent1") +
                            "\ndp=INTEGER:0x" + field("exponent2", "coefficient") +
                            "\ndq=INTEGER:0x" + field("exponent1", "exponent2") +
                            "\nqinv=INTEGER:0x" + field("coefficient", "") + "\n");
    OpenSsl("asn1parse -genconf badcrt.cnf -out badcrt.der -noout");
    OpenSsl("rsa -inform DER -in badcrt.der -out badcrt.key");
}

// An ECPrivateKey on P-256 holding the private value of ec.key and the public
// point of ecother.key (whose certificate it then matches).
void MismatchedEcKey()
{
    const std::string mine = KeyText("ec -in ec.key"), other = KeyText("ec -in ecother.key");
    // For example, 66 digits lose their first two below, and 62 digits gain "00" in front.
    std::string priv = KeyField(mine, "priv", "pub");
    // Exactly 32 bytes: without the zero byte the text may put before a high
    // bit, with the zeros it leaves out of a small value.
    priv = priv.size() > 64 ? priv.substr(priv.size() - 64) : std::string(64 - priv.size(), '0') + priv;
    // EXP:0 and EXP:1 are the explicit tags that ECPrivateKey gives its curve and public point.
    Write("ecmismatch.cnf", "asn1=SEQUENCE:ec\n[ec]\nversion=INTEGER:1\npriv=FORMAT:HEX,OCT:" + priv +
                                "\nparams=EXP:0,OID:prime256v1\npub=EXP:1,FORMAT:HEX,BITSTRING:" +
                                KeyField(other, "pub", "ASN1 OID") + "\n");
    OpenSsl("asn1parse -genconf ecmismatch.cnf -out ecmismatch.der -noout");
    OpenSsl("ec -inform DER -in ecmismatch.der -out ecmismatch.key");
}

// Declared ahead because Need and the recipes call Make, and Make runs the recipes.
void Make(const std::string& name);

void Need(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        Make(name);
}

void Make(const std::string& name)
{
    // Making a file again would draw a new key, and files derived from the old one would no longer
    // match.
    if (Exists(name))
        return;
    // The recipes outlive this call in a static map, so they capture this string by value.
    const std::string p12 = "pkcs12 -export -passout pass:secret ";
    // A key's entry runs its certificate's recipe, as the same commands write both. The length 30
    // for junk.bin includes the literal's closing zero byte.
    static const std::map<std::string, std::function<void()>> recipes = {
        {"ca.pem", [] { OpenSsl("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "
                                "'/CN=Keystead Test CA' -days 30"); }},
        {"ca.key", [] { Make("ca.pem"); }},
        {"user.pem", [] {
             Need({"ca.pem"});
             OpenSsl("req -newkey rsa:2048 -nodes -keyout user.key -out user.csr -subj '/CN=User/O=Keystead Test'");
             // The serial's first byte, 0x8F, has its high bit set, so DER puts a zero byte before
             // it: 9 content bytes for 8.
             OpenSsl("x509 -req -in user.csr -CA ca.pem -CAkey ca.key -set_serial 0x8FEDCBA987654321 -out user.pem "
                     "-days 30");
         }},
        {"user.key", [] { Make("user.pem"); }},
        {"user.der", [] { Need({"user.pem"}); OpenSsl("x509 -in user.pem -outform DER -out user.der"); }},
        {"user.b64one", [] { Need({"user.der"}); Write("user.b64one", Base64(Read("user.der"))); }},
        {"user.b64wrap", [] { Need({"user.der"}); Write("user.b64wrap", Wrapped(Base64(Read("user.der")), "\n")); }},
        {"user.b64crlf", [] { Need({"user.der"}); Write("user.b64crlf", Wrapped(Base64(Read("user.der")), "\r\n")); }},
        {"user.pemcrlf", [] { Need({"user.pem"}); Write("user.pemcrlf", WithCrlf(Read("user.pem"))); }},
        {"trailing.der", [] { Need({"user.der"}); Write("trailing.der", Read("user.der") + "TRAILING"); }},
        {"junk.bin", [] { Write("junk.bin", std::string("\x01\x02 this is no certificate \xff\xfe\n", 30)); }},
        {"empty.crt", [] { Write("empty.crt", ""); }},
        {"ec.pem", [] { SelfSigned("ec", "ecparam -name prime256v1 -genkey -noout -out ec.key", "/CN=EC"); }},
        {"ec521.pem", [] { SelfSigned("ec521", "ecparam -name secp521r1 -genkey -noout -out ec521.key", "/CN=EC521"); }},
        {"ecother.pem", [] { SelfSigned("ecother", "ecparam -name prime256v1 -genkey -noout -out ecother.key", "/CN=ECO"); }},
        {"ed.pem", [] { SelfSigned("ed", "genpkey -algorithm ed25519 -out ed.key", "/CN=ED"); }},
        {"user.p12", [p12] { Need({"user.pem"}); OpenSsl(p12 + "-inkey user.key -in user.pem -out user.p12"); }},
        {"chain.p12", [p12] {
             Need({"user.pem"});
             OpenSsl(p12 + "-inkey user.key -in user.pem -certfile ca.pem -out chain.p12");
         }},
        {"legacy.p12", [p12] { Need({"user.pem"}); OpenSsl(p12 + "-legacy -inkey user.key -in user.pem -out legacy.p12"); }},
        {"emptypw.p12", [] {
             // Spelled out in full because the shared prefix already sets a password.
             Need({"user.pem"});
             OpenSsl("pkcs12 -export -passout pass: -inkey user.key -in user.pem -out emptypw.p12");
         }},
        {"ec.p12", [p12] { Need({"ec.pem"}); OpenSsl(p12 + "-inkey ec.key -in ec.pem -out ec.p12"); }},
        {"ecmismatch.p12", [p12] {
             // Export looks for a certificate that fits the key's public part, hence ecother.pem
             // and not ec.pem.
             Need({"ec.pem", "ecother.pem"});
             MismatchedEcKey();
             OpenSsl(p12 + "-inkey ecmismatch.key -in ecother.pem -out ecmismatch.p12");
         }},
        {"ec521.p12", [p12] { Need({"ec521.pem"}); OpenSsl(p12 + "-inkey ec521.key -in ec521.pem -out ec521.p12"); }},
        {"ed.p12", [p12] { Need({"ed.pem"}); OpenSsl(p12 + "-inkey ed.key -in ed.pem -out ed.p12"); }},
        {"nocert.p12", [p12] { Need({"user.pem"}); OpenSsl(p12 + "-nocerts -inkey user.key -out nocert.p12"); }},
        {"nokey.p12", [p12] { Need({"user.pem"}); OpenSsl(p12 + "-nokeys -in user.pem -out nokey.p12"); }},
        {"badcrt.p12", [p12] {
             // user.pem comes first because its recipe also writes the user.key that SwappedCrtKey
             // reads.
             Need({"user.pem"});
             SwappedCrtKey();
             OpenSsl(p12 + "-inkey badcrt.key -in user.pem -out badcrt.p12");
         }},
        {"nocrt.p12", [p12] {
             Need({"user.pem"});
             ZeroCrtKey();
             OpenSsl(p12 + "-inkey nocrt.key -in user.pem -out nocrt.p12");
         }},
    };
    const auto recipe = recipes.find(name);
    ASSERT_NE(recipe, recipes.end()) << "no recipe for " << name;
    recipe->second();
    // A failed ASSERT in OpenSsl leaves only OpenSsl and the recipe runs on, so the result is
    // checked here.
    ASSERT_TRUE(Exists(name)) << name << " was not made";
}

} // namespace

// Runs inside the folder, so recipes use bare file names. The shell splits the arguments, so
// values with spaces need their own quotes.
void OpenSsl(const std::string& arguments)
{
    std::string output;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir()) + " && openssl " + arguments, &output), 0)
        << "openssl " << arguments << "\n" << output;
}

std::string Path(const std::string& name)
{
    Make(name);
    return Dir() + "/" + name;
}

std::vector<unsigned char> Bytes(const std::string& name)
{
    Make(name);
    const std::string bytes = Read(name);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The .check file has no recipe; Bytes gets past Make only because the conversion has just written
// it.
std::vector<unsigned char> CertificateDer(const std::string& name)
{
    Make(name);
    OpenSsl("x509 -in " + name + " -outform DER -out " + name + ".check");
    return Bytes(name + ".check");
}

} // namespace importfiles
