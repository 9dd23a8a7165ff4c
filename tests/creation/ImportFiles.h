// Certificates and PKCS#12 files for the import tests, made with the openssl
// command on first use in a temporary folder that goes when the program ends.
#pragma once

#include <string>
#include <vector>

namespace importfiles {

// Path of a generated file, made (with what it needs) on first use:
//   ca.pem, ca.key               "/CN=Keystead Test CA"
//   user.key, user.pem           RSA 2048 user certificate issued by the CA,
//                                serial 0x8FEDCBA987654321
//   user.der                     the same in DER
//   user.b64one                  Base64 of the DER on one line, no line break
//   user.b64wrap, user.b64crlf   Base64 in 64-column lines ending LF / CRLF
//   user.pemcrlf                 the PEM file with CRLF line ends
//   trailing.der                 user.der followed by eight more bytes
//   junk.bin                     bytes that hold no certificate
//   empty.crt                    an empty file
//   ec.key, ec.pem, ec521.key, ec521.pem, ed.key, ed.pem   self-signed P-256, P-521, Ed25519
//   user.p12      PBES2/AES, password "secret"    chain.p12   the same with the CA certificate
//   legacy.p12    RC2/3DES (-legacy), "secret"    emptypw.p12 empty password
//   ec.p12, ec521.p12, ed.p12 ("secret")          nocert.p12, nokey.p12 ("secret")
//   nocrt.p12     the user key with its CRT components zero, "secret"
//   badcrt.p12    the user key with its two CRT exponents swapped, "secret"
//   ecmismatch.p12  a P-256 key whose private value is not that of its public
//                 point (and certificate, ecother.pem), "secret"
std::string Path(const std::string& name);

// The bytes of a generated file.
std::vector<unsigned char> Bytes(const std::string& name);

// DER of the certificate in a PEM file, as `openssl x509 -outform DER` writes it.
std::vector<unsigned char> CertificateDer(const std::string& name);

// Runs an openssl command line in the folder; fails the test on error.
void OpenSsl(const std::string& arguments);

} // namespace importfiles
