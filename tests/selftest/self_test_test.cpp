// The module self-test: on SoftHSM2 every check it knows passes and OpenSSL
// agrees; on NSS's soft token (initialized with its parameters) nothing fails;
// on the test module a corrupted signature, a short digest, a failed sign and a
// refused key generation show as failed (or skipped, for what needed the key) with their
// reasons; Cancel stops it; the token holds the same objects afterwards in
// every case. The command-line form and its exit codes.
#include "core/LoadedModule.h"
#include "core/LogCapture.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "cryptoki/InitArgs.h"
#include "selftest/SelfTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace
{
// Start passes this PIN to C_Login with a literal length of 4, so a PIN of another length needs
// that number changed as well. The command-line test writes the same PIN to its PIN file.
const char kUserPin[] = "1234";

// Cryptoki declares its string arguments as pointers to non-const unsigned characters. The cast
// drops the const of a literal, so use the result just for arguments the module reads; writing
// through it would be undefined behaviour.
CK_UTF8CHAR_PTR Utf(const char* text)
{
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text));
}

// Every object a fresh session of the module can see (token objects and the
// session objects of the application), listed without the call layer.
std::set<CK_OBJECT_HANDLE> Objects(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot)
{
    // Two of these sets are compared to show that a run left the token as it was. That catches an
    // object deleted and replaced by another, which a count would miss, and it relies on an object
    // keeping its handle from one session to the next.
    std::set<CK_OBJECT_HANDLE> handles;
    CK_SESSION_HANDLE s = 0;
    // A failed open gives a set with CK_INVALID_HANDLE in it, a value no real object has, so a
    // failure can't pass for a token without objects.
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK)
        return {CK_INVALID_HANDLE};
    // A search with no attributes matches every object the session may see. Login state belongs to
    // the application and not to one session, so private objects are listed too once the test has
    // logged in.
    f->C_FindObjectsInit(s, nullptr, 0);
    CK_OBJECT_HANDLE found[32];
    CK_ULONG count = 0;
    // Handles come in batches of up to 32, and a count of zero ends the search. With 40 objects
    // the calls give 32, then 8, then 0.
    while (f->C_FindObjects(s, found, 32, &count) == CKR_OK && count > 0)
        handles.insert(found, found + count);
    f->C_FindObjectsFinal(s);
    f->C_CloseSession(s);
    return handles;
}

// Returns the first check, in report order, of exactly this mechanism whose name starts with the
// prefix, or null if there is none. rfind with position 0 looks at the start of the name and
// nowhere else. The pointer goes into report.checks, so the report must outlive it.
const SelfTestCheck* Find(const SelfTestReport& report, const std::string& mechanism, const std::string& prefix)
{
    for (const SelfTestCheck& c : report.checks)
        if (c.mechanism == mechanism && c.name.rfind(prefix, 0) == 0)
            return &c;
    return nullptr;
}

// Builds the text shown when a count is wrong: one line for each failed or skipped check, with its
// reason, so the test output says which check it was and not just how many.
std::string Failures(const SelfTestReport& report)
{
    std::string text;
    for (const SelfTestCheck& c : report.checks)
        if (c.result == CheckResult::Failed || c.result == CheckResult::Skipped)
            text += c.mechanism + " " + c.name + ": " + CheckResultText(c.result) + " " + c.detail + "\n";
    return text;
}

// A SoftHSM2 token reached through a module (SoftHSM2 itself or the test
// module), a logged-in session on it made through the call layer.
class SelfTestOn : public ::testing::Test
{
protected:
    void Start(const std::string& path)
    {
        std::string output;
        // InitToken fills in the slot number that the session, the self-test and the object
        // listings use afterwards, so it comes before everything else here.
        ASSERT_TRUE(env.InitToken("Self-test", "12345678", kUserPin, &slot, &output)) << output;
        module = std::make_unique<LoadedModule>(path);
        ASSERT_TRUE(module->IsLoaded()) << module->Error();
        ck.SetFunctionList(module->List());
        ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
        // The session has to be read-write, because Cryptoki refuses to create a token object from
        // a read-only one.
        ASSERT_EQ(ck.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        ASSERT_EQ(ck.C_Login(session, CKU_USER, Utf(kUserPin), 4), CKR_OK);
        // A token object, so that "the same objects" is not only "none".
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}};
        CK_OBJECT_HANDLE data;
        ASSERT_EQ(ck.C_CreateObject(session, t, 2, &data), CKR_OK);
        // Taken after the data object is created and before any self-test runs, so it is the state
        // each run has to restore.
        before = Objects(module->List(), slot);
        // Exactly one object is required because ExpectNothingLeft compares the report's own
        // counts with the literal 1.
        ASSERT_EQ(before.size(), 1u);
    }

    void TearDown() override
    {
        // Either pointer can be null when Start stopped early. TearDown runs before the members
        // are destroyed, so the library is finalized while its LoadedModule still exists.
        if (module && module->List())
            module->List()->C_Finalize(nullptr);
    }

    // Checks the same thing from two sides: the handles a new session lists, compared one by one,
    // and the numbers the self-test itself reports.
    void ExpectNothingLeft(const SelfTestReport& report)
    {
        EXPECT_EQ(Objects(module->List(), slot), before);
        EXPECT_EQ(report.objectsBefore, 1);
        EXPECT_EQ(report.objectsAfter, 1);
    }

    // Members are destroyed in reverse order of declaration, so the token's environment goes last,
    // after the module that was using it.
    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    std::unique_ptr<LoadedModule> module;
    CCryptoki ck;
    CK_SESSION_HANDLE session = 0;
    std::set<CK_OBJECT_HANDLE> before;
};

} // namespace

TEST_F(SelfTestOn, SoftHsmEveryKnownCheckPassesAndNothingIsLeft)
{
    Start(SoftHsmEnv::ModulePath());
    LogCapture log;
    const SelfTestReport report = RunSelfTest(ck, slot, session);
    EXPECT_TRUE(report.error.empty()) << report.error;
    EXPECT_EQ(report.Count(CheckResult::Failed), 0u) << Failures(report);
    EXPECT_EQ(report.Count(CheckResult::Skipped), 0u) << Failures(report);
    ExpectNothingLeft(report);

    // Every listed mechanism has a result.
    ASSERT_GT(report.mechanisms.size(), 30u);
    // Goes from the module's mechanisms to the checks, so a mechanism the self-test passes over in
    // silence is caught. A check with the result NotSupported is enough here.
    for (const SelfTestMechanism& m : report.mechanisms)
    {
        const bool checked = std::any_of(report.checks.begin(), report.checks.end(),
                                         [&](const SelfTestCheck& c) { return c.mechanism == m.name; });
        EXPECT_TRUE(checked) << m.name;
    }
    // The checks the issue names were made and passed on SoftHSM2.
    const std::pair<const char*, const char*> passed[] = {
        {"", "generate 32 random bytes"},
        {"CKM_SHA256", "digest"},
        {"CKM_AES_KEY_GEN", "generate a 256-bit key"},
        {"CKM_AES_ECB", "encrypt"}, {"CKM_AES_CBC", "encrypt"}, {"CKM_AES_CBC_PAD", "encrypt"},
        {"CKM_AES_CTR", "encrypt"}, {"CKM_AES_GCM", "encrypt"},
        {"CKM_RSA_PKCS_KEY_PAIR_GEN", "generate a 2048-bit key pair"},
        {"CKM_RSA_PKCS", "sign and verify"}, {"CKM_RSA_PKCS", "verify a signature OpenSSL made"},
        {"CKM_RSA_PKCS", "encrypt then decrypt"}, {"CKM_RSA_PKCS", "decrypt a ciphertext OpenSSL made"},
        {"CKM_RSA_PKCS_PSS", "sign and verify"}, {"CKM_SHA256_RSA_PKCS_PSS", "verify a signature OpenSSL made"},
        {"CKM_RSA_PKCS_OAEP", "decrypt a ciphertext OpenSSL made"},
        {"CKM_ECDSA_KEY_PAIR_GEN", "generate a key pair on P-384"},
        {"CKM_ECDSA", "sign and verify"}, {"CKM_ECDSA", "verify a signature OpenSSL made"},
        {"CKM_EDDSA", "sign and verify"}, {"CKM_EDDSA", "verify a signature OpenSSL made"},
        {"CKM_ECDH1_DERIVE", "derive"},
    };
    // The names in the table are beginnings, as Find matches them: "encrypt" for CKM_AES_GCM finds
    // "encrypt and decrypt with a 256-bit key, ciphertext against OpenSSL". Rewording the start of
    // a check's name breaks this lookup.
    for (const auto& [mechanism, name] : passed)
    {
        const SelfTestCheck* c = Find(report, mechanism, name);
        // ASSERT and not EXPECT, because the next line reads through the pointer.
        ASSERT_NE(c, nullptr) << mechanism << " " << name;
        EXPECT_EQ(c->result, CheckResult::Passed) << mechanism << " " << name << ": " << c->detail;
    }
    // A mechanism it does not try is said so.
    const SelfTestCheck* des = Find(report, "CKM_DES3_CBC", "");
    ASSERT_NE(des, nullptr);
    EXPECT_EQ(des->result, CheckResult::NotSupported);

    // Every call went through the call layer: the log has them.
    const wxString transcript = log.Transcript();
    // The opening parenthesis is part of the search, so "C_Sign(" is not satisfied by a call to
    // C_SignInit.
    for (const char* call : {"C_GenerateKeyPair(", "C_Sign(", "C_Verify(", "C_DeriveKey(", "C_DestroyObject("})
        EXPECT_TRUE(transcript.Contains(call)) << call;

    // The report in its two forms.
    const std::string md = report.Markdown();
    EXPECT_NE(md.find("| Module | SoftHSM — Implementation of PKCS11 |"), std::string::npos);
    EXPECT_NE(md.find("| passed | CKM_AES_GCM | encrypt and decrypt with a 256-bit key, ciphertext against OpenSSL |"),
              std::string::npos);
    // The text stops after CKF_DECRYPT without the closing bar, so a module that lists more flags
    // for the mechanism still matches.
    EXPECT_NE(md.find("| CKM_AES_GCM | 16 | 32 | CKF_ENCRYPT CKF_DECRYPT"), std::string::npos);
    EXPECT_NE(md.find("Objects the session sees: 1 before, 1 after."), std::string::npos);
    const std::string json = report.Json();
    EXPECT_NE(json.find("\"failed\": 0, "), std::string::npos);
    // The text ends right after the result, which leaves whatever follows it in the entry out of
    // the comparison.
    EXPECT_NE(json.find("{\"mechanism\": \"CKM_ECDH1_DERIVE\", \"check\": \"derive a P-256 shared secret, against "
                        "OpenSSL's\", \"result\": \"passed\""),
              std::string::npos);
}

// The test module's faults, each in its own run: what fails says why, what
// needed a failed step is skipped with the reason, and nothing stays behind.
TEST_F(SelfTestOn, TestModuleFaultsShowAsFailedWithTheirReasons)
{
    Start(TestModulePath());
    TestModule control;
    // Symbol's result is cast to the type the exported function must have, which the compiler
    // can't verify. A change of signature in the test module has to be repeated here and for
    // ktm_reported_length.
    const auto corrupt = reinterpret_cast<void (*)(int)>(control.Symbol("ktm_corrupt_signature"));
    ASSERT_NE(corrupt, nullptr);
    const auto reportedLength =
        reinterpret_cast<int (*)(const char*, CK_ULONG, CK_ULONG)>(control.Symbol("ktm_reported_length"));
    ASSERT_NE(reportedLength, nullptr);
    struct Case
    {
        const char* fault;
        // Called in the loop and not while the table is built, so just one fault is set for each
        // run. The lambdas hold references to the locals above, which is fine because the table
        // doesn't outlive them.
        std::function<void()> set;
        const char* mechanism;
        const char* check;
        CheckResult result;
        const char* detail;   // the start of the reason
    } cases[] = {
        {"corrupted signature", [&] { corrupt(1); },
         "CKM_SHA256_RSA_PKCS", "sign and verify", CheckResult::Failed,
         "C_Verify returned CKR_SIGNATURE_INVALID for its own signature"},
        {"failed sign", [&] { control.fail("C_Sign", CKR_DEVICE_ERROR); }, "CKM_ECDSA", "sign and verify",
         CheckResult::Failed, "C_Sign returned CKR_DEVICE_ERROR"},
        {"short digest", [&] { reportedLength("C_Digest", 0, 16); }, "CKM_SHA256", "digest", CheckResult::Failed,
         "digest of 0 bytes differs from OpenSSL's"},
        {"refused key generation", [&] { control.fail("C_GenerateKeyPair", CKR_FUNCTION_REJECTED); },
         "CKM_RSA_PKCS_KEY_PAIR_GEN", "generate a 2048-bit key pair", CheckResult::Failed,
         "C_GenerateKeyPair returned CKR_FUNCTION_REJECTED"},
        {"refused key generation", [&] { control.fail("C_GenerateKeyPair", CKR_FUNCTION_REJECTED); },
         "CKM_EDDSA", "sign and verify", CheckResult::Skipped,
         "no key pair to try it with: C_GenerateKeyPair returned CKR_FUNCTION_REJECTED"},
    };
    // The last two cases set the same fault and look at different results of it: the generation
    // itself fails, while the signature check that needed its key pair is skipped and quotes the
    // same reason.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fault);
        // Also clears what setup or an earlier case may have left, so that each run starts with
        // its own fault alone.
        control.reset();
        c.set();
        const SelfTestReport report = RunSelfTest(ck, slot, session);
        // The fault is lifted before the results are examined, since ExpectNothingLeft calls into
        // the same module.
        control.reset();
        const SelfTestCheck* check = Find(report, c.mechanism, c.check);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->result, c.result) << check->detail;
        // Compares just the start of the reason, so the self-test may add more after it.
        EXPECT_EQ(check->detail.rfind(c.detail, 0), 0u) << check->detail;
        // Holds for the skipped case too, because the refused key generation is itself a failed
        // check in that report.
        EXPECT_TRUE(report.AnyFailed());
        // A fault in the middle of a check must not strand its keys: after a failed C_Sign, for
        // example, the key pair already made for it has to be gone.
        ExpectNothingLeft(report);
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (std::string(c.fault) == "short digest")
        {
            // The bytes that differ: OpenSSL's SHA-256 of nothing and the module's first half of it.
            EXPECT_EQ(check->expected, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
            // The fault makes C_Digest report 16 bytes in place of 32, so the value has 32
            // hexadecimal digits, the first half of the 64 expected.
            EXPECT_EQ(check->actual, "E3B0C44298FC1C149AFBF4C8996FB924");
            // In Markdown a failure gets a section of its own: a heading with mechanism and check,
            // the reason, then both values. Blank lines and backticks are part of the comparison.
            EXPECT_NE(report.Markdown().find("### CKM_SHA256: digest of three fixed inputs against OpenSSL\n\n"
                                             "digest of 0 bytes differs from OpenSSL's\n\n"
                                             "- expected: `E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855`\n"
                                             "- actual: `E3B0C44298FC1C149AFBF4C8996FB924`\n"),
                      std::string::npos);
            EXPECT_NE(report.Json().find("\"expected\": \"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B78"
                                         "52B855\", \"actual\": \"E3B0C44298FC1C149AFBF4C8996FB924\"}"),
                      std::string::npos);
        }
        // Checks that do not depend on the fault still pass.
        EXPECT_EQ(Find(report, "CKM_AES_GCM", "encrypt")->result, CheckResult::Passed);
    }
}

namespace
{
// A progress receiver that lets a fixed number of checks run and then asks for a stop by returning
// false from Step.
class CancelAfter : public SelfTestProgress
{
public:
    explicit CancelAfter(size_t steps) : steps(steps) {}
    bool Step(size_t done, size_t total, const std::string&) override
    {
        seenTotal = total;
        // With steps at 30, the calls with done from 0 to 29 return true and the one with done at
        // 30 returns false. The checks with index 0 to 29 are therefore made, and index 30 is the
        // first one cancelled.
        return done < steps;
    }
    size_t steps;
    // Keeps the total from the latest Step call, for comparison with the number of checks in the
    // finished report.
    size_t seenTotal = 0;
};
} // namespace

TEST_F(SelfTestOn, CancelStopsAndLeavesNothing)
{
    Start(SoftHsmEnv::ModulePath());
    // Cancelled after a key pair was made for the signature checks.
    CancelAfter progress(30);
    const SelfTestReport report = RunSelfTest(ck, slot, session, &progress);
    EXPECT_TRUE(report.cancelled);
    // A cancelled report still has an entry for every planned check; the ones not reached are
    // marked and not dropped.
    EXPECT_EQ(progress.seenTotal, report.checks.size());
    // Makes sure the loop below has at least one entry to look at.
    ASSERT_GT(report.checks.size(), 30u);
    for (size_t i = 30; i < report.checks.size(); ++i)
    {
        EXPECT_EQ(report.checks[i].result, CheckResult::Skipped);
        EXPECT_EQ(report.checks[i].detail, "cancelled");
    }
    EXPECT_NE(report.Markdown().find("Cancelled before the end."), std::string::npos);
    // Key pairs made before the stop have to be destroyed even though the checks that would have
    // used them never ran.
    ExpectNothingLeft(report);
}

TEST(SelfTestNss, SoftTokenWithItsParametersHasNoFailure)
{
    const std::string softokn = NssSoftokenPath();
    // A missing library fails the test and does not skip it, so a machine without NSS can't report
    // success.
    ASSERT_FALSE(softokn.empty()) << "libsoftokn3.so is not installed";
    const std::string db = MakeTempDir("keystead-selftest-nss");
    std::string output;
    // The soft token keeps its objects in a database, which has to exist before the module is
    // initialized with its location.
    ASSERT_EQ(RunCommand("certutil -N --empty-password -d sql:" + ShellQuote(db), &output), 0) << output;
    LoadedModule module(softokn);
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    CCryptoki ck;
    ck.SetFunctionList(module.List());
    const wxString text = BuildNssParameters("sql:" + db, "", "", "secmod.db", false);
    // args is filled from this buffer's raw pointer, so the buffer has to stay alive until
    // C_Initialize has returned. A temporary in its place could leave a dangling pointer.
    const wxScopedCharBuffer params = text.utf8_str();
    InitializeArgs args;
    FillInitializeArgs(args, false, true, false, params.data());
    ASSERT_EQ(ck.C_Initialize(&args), CKR_OK);
    // The second slot holds the key database.
    CK_SLOT_ID slots[4];
    // Goes in as the capacity of the array and comes back as the number of slots. A module with
    // more than four slots holding a token would answer CKR_BUFFER_TOO_SMALL and fail the next
    // assertion.
    CK_ULONG count = 4;
    ASSERT_EQ(ck.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_GE(count, 2u);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(ck.C_OpenSession(slots[1], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(ck.C_Login(session, CKU_USER, Utf(""), 0), CKR_OK);
    // The number of objects here is not assumed, unlike in the SoftHSM2 tests; what counts is that
    // the same set is found after the run.
    const std::set<CK_OBJECT_HANDLE> before = Objects(module.List(), slots[1]);

    const SelfTestReport report = RunSelfTest(ck, slots[1], session);
    EXPECT_TRUE(report.error.empty()) << report.error;
    EXPECT_EQ(report.Count(CheckResult::Failed), 0u) << Failures(report);
    // No failures alone would also be true of a run that tried nothing, so a minimum of passed
    // checks is required.
    EXPECT_GT(report.Count(CheckResult::Passed), 20u);
    for (const char* mechanism : {"CKM_AES_GCM", "CKM_AES_CBC_PAD", "CKM_SHA256_RSA_PKCS", "CKM_RSA_PKCS_OAEP",
                                  "CKM_ECDSA", "CKM_ECDH1_DERIVE"})
    {
        const SelfTestCheck* c = Find(report, mechanism, "");
        ASSERT_NE(c, nullptr) << mechanism;
        EXPECT_EQ(c->result, CheckResult::Passed) << mechanism << ": " << c->detail;
    }
    // Has to come before C_Finalize, because the listing opens a session of its own.
    EXPECT_EQ(Objects(module.List(), slots[1]), before);
    ck.C_Finalize(nullptr);
    // The database is removed once the module has been finalized and no longer works with it.
    RemoveTree(db);
}

// ---------------------------------------------------------------------------
// keystead --self-test, without a display.

namespace
{
struct ProgramRun
{
    // Stays at -1 when the program did not exit by itself, for example when a signal ended it, so
    // a crash can't be taken for one of the real exit codes.
    int code = -1;
    std::string out, err;
};

// A file that can't be opened gives an empty string. A report that was never written therefore
// shows up as a failed text comparison in the caller.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program through the shell and collects its exit code and both output streams. The
// environment and argument strings go into the command unchanged, so callers quote the paths in
// them. Each run overwrites the out and err files of the one before.
ProgramRun Keystead(const std::string& dir, const std::string& environment, const std::string& arguments)
{
    // env removes both display variables first, so the run proves that the self-test needs no
    // window system even when the tests are started from a desktop.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " " +
                                ShellQuote(std::string(KEYSTEAD_BINARY_DIR) + "/keystead") + " " + arguments +
                                " >" + dir + "/out 2>" + dir + "/err";
    const int status = std::system(command.c_str());
    ProgramRun run;
    // std::system returns a wait status, not the exit code: on Linux a program that exits with 3
    // gives 768, from which WEXITSTATUS takes the 3.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadAll(dir + "/out");
    run.err = ReadAll(dir + "/err");
    return run;
}
} // namespace

TEST(SelfTestCommandLine, ReportFileAndExitCodes)
{
    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    std::string output;
    ASSERT_TRUE(env.InitToken("Command line", "12345678", kUserPin, &slot, &output)) << output;
    const std::string dir = env.Dir();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program reads it.
    std::ofstream(dir + "/pin") << kUserPin << "\n";
    // Points SoftHSM2 in the child process to the configuration of this test's token.
    const std::string conf = "SOFTHSM2_CONF=" + ShellQuote(dir + "/softhsm2.conf");

    // Every check passes on SoftHSM2: code 0, the report in Markdown.
    ProgramRun run = Keystead(dir, conf,
                       "--self-test " + std::string(SoftHsmEnv::ModulePath()) + " --slot " + std::to_string(slot) +
                           " --pin-file " + ShellQuote(dir + "/pin") + " --report " + ShellQuote(dir + "/r.md"));
    EXPECT_EQ(run.code, 0) << run.err;
    // The space before the 0 matters: without it "10 failed," would match as well.
    EXPECT_NE(run.out.find(" 0 failed,"), std::string::npos) << run.out;
    const std::string md = ReadAll(dir + "/r.md");
    EXPECT_EQ(md.rfind("# PKCS#11 module self-test\n", 0), 0u);
    EXPECT_NE(md.find("| Slot | " + std::to_string(slot) + " |"), std::string::npos);

    // The test module's corrupted signatures: code 1, the JSON names the failure.
    run = Keystead(dir, conf + " KEYSTEAD_TM_CORRUPT_SIGNATURE=1",
                   "--self-test " + ShellQuote(TestModulePath()) + " --pin-file " + ShellQuote(dir + "/pin") +
                       " --report " + ShellQuote(dir + "/r.json"));
    // No slot was named in this run, so it also covers the program choosing one by itself.
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string json = ReadAll(dir + "/r.json");
    EXPECT_NE(json.find("{\"mechanism\": \"CKM_SHA256_RSA_PKCS\", \"check\": \"sign and verify; OpenSSL verifies the "
                        "module's signature\", \"result\": \"failed\""),
              std::string::npos);

    // What keeps it from running: code 3 with the reason; a wrong command line: 2.
    const struct
    {
        std::string arguments;
        int code;
        const char* message;
    } wrong[] = {
        {"--self-test " + std::string(SoftHsmEnv::ModulePath()) + " --pin-file " + ShellQuote(dir + "/pin") +
             " --slot 0x7777 --report " + ShellQuote(dir + "/x.md"),
         3, "keystead: self-test: C_OpenSession returned CKR_SLOT_ID_INVALID\n"},
        {"--self-test /no/such/module.so --report " + ShellQuote(dir + "/x.md"), 3,
         "keystead: self-test: cannot load '/no/such/module.so': "},
        {"--self-test " + std::string(SoftHsmEnv::ModulePath()), 2, "keystead: --self-test needs --report FILE\n"},
        {"--report x.md", 2, "keystead: --slot, --pin-file and --report go with --self-test\n"},
    };
    // One run for each wrong command line. The slot case gets as far as C_OpenSession, which shows
    // that the hexadecimal number was accepted and the module loaded.
    for (const auto& w : wrong)
    {
        run = Keystead(dir, conf, w.arguments);
        EXPECT_EQ(run.code, w.code) << w.arguments;
        // Just the start of the error output is fixed, since the text after the module path comes
        // from the system's loader.
        EXPECT_EQ(run.err.rfind(w.message, 0), 0u) << run.err;
    }
}
