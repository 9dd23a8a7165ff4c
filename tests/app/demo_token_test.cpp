// The demo token that scripts/run prepares: made by scripts/demo-token and read
// back with pkcs11-tool, it holds the objects the README's first steps show.
#include "AppProcess.h"
#include "core/SoftHsmEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// The steps build on each other: the script makes the folder, the PIN it leaves there opens the
// token, and the listing read with that PIN is matched against the patterns.
TEST(DemoToken, HoldsKeyPairsCertificateSecretKeyAndDataObject)
{
    const std::string dir = MakeTempDir("keystead-demo");
    const std::string demo = dir + "/demo";
    std::string output;
    ASSERT_EQ(RunCommand(ShellQuote(std::string(KEYSTEAD_SOURCE_DIR) + "/scripts/demo-token") + " " + ShellQuote(demo),
                         &output),
              0)
        << output;
    std::ifstream pins(demo + "/pins.txt");
    std::stringstream pinText;
    pinText << pins.rdbuf();
    std::smatch pin;
    const std::string pinString = pinText.str();
    // pin[1] is the digits alone. The match refers into pinString, so that string has to stay
    // alive and unchanged until the PIN has been used below.
    ASSERT_TRUE(std::regex_search(pinString, pin, std::regex("User PIN: ([0-9]+)"))) << pinString;

    std::string objects;
    // SOFTHSM2_CONF is set for this one command, which points SoftHSM2 at the demo folder. The
    // login is needed because private objects are not listed without it.
    ASSERT_EQ(RunCommand("SOFTHSM2_CONF=" + ShellQuote(demo + "/softhsm2.conf") + " pkcs11-tool --module " +
                             SoftHsmEnv::ModulePath() + " --token-label 'Keystead Demo' --login --pin " +
                             pin[1].str() + " --list-objects",
                         &objects),
              0)
        << objects;
    // Each object's heading, label and ID as pkcs11-tool lists them.
    struct Expected
    {
        const char* pattern;
    };
    // The patterns write " +" for the padding between columns, so a change of column width does no
    // harm. Equal IDs, such as 01 on three objects, tie a key pair to its certificate.
    const Expected expected[] = {
        {"Private Key Object; RSA *\n +label: +Demo RSA key\n +ID: +01\n"},
        {"Public Key Object; RSA 2048 bits\n +label: +Demo RSA key\n +ID: +01\n"},
        {"Certificate Object; type = X.509 cert\n +label: +Demo certificate\n +subject: +DN: CN=Keystead Demo[^\n]*\n[^\n]*\n +ID: +01\n"},
        {"Private Key Object; EC\n +label: +Demo EC key\n +ID: +02\n"},
        {"Public Key Object; EC +EC_POINT 256 bits\n[^\n]*\n +EC_PARAMS: +06082a8648ce3d030107\n +label: +Demo EC key\n +ID: +02\n"},
        {"Secret Key Object; AES length 32\n +label: +Demo AES key\n +ID: +03\n"},
        {"Data object [0-9]+\n +label: +'Demo data'\n +application: +'Keystead'\n"},
    };
    // A search finds a pattern anywhere, so the order of the objects is free.
    for (const Expected& e : expected)
        EXPECT_TRUE(std::regex_search(objects, std::regex(e.pattern))) << e.pattern << "\n" << objects;

    // A second run leaves the token as it is.
    ASSERT_EQ(RunCommand(ShellQuote(std::string(KEYSTEAD_SOURCE_DIR) + "/scripts/demo-token") + " " + ShellQuote(demo),
                         &output),
              0)
        << output;
    // Silence is the sign checked here; the objects are not listed again.
    EXPECT_EQ(output, "");
    RemoveTree(dir);
}

} // namespace
