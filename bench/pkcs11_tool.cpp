// Lists one SoftHSM2 token with OpenSC's `pkcs11-tool -O --login` and with
// "Find All" in the real main window, side by side. The token holds N token
// objects, half of them X.509 certificates and half RSA-2048 private keys, each
// certificate linked to its key by CKA_ID (one certificate and key made with
// OpenSSL at the start, stored N/2 times under distinct IDs and labels; the
// objects are made with direct C_CreateObject calls).
//   pkcs11-tool: the process from its start to its exit, its whole output read
//   (wall time; processor time of the process, from its exit status).
//   Find All: from the click on "Find All" inside a running event loop to the
//   filled tree painted (wall time; processor time of this process, all threads).
// Each round runs both, the order changing every round; reported are the medians
// of each side, the median and range of the rounds' own ratios (Find All /
// pkcs11-tool), and the time per object of each at every N, with the ratio of
// the time per object between the largest and the smallest N.
// BENCH_ROUNDS sets the number of rounds (default 5, 3 from 5,000 objects on).
// Needs pkcs11-tool (package opensc). Run the benches one at a time: the
// machine's other load shows in wall times.
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_pkcs11_tool [N...]
// (default 1000 10000)
#include "BenchSupport.h"

#include "gui/ScriptedPrompts.h"
#include "objects/ObjectItemData.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace bench;

namespace {

// ---- The token's contents ---------------------------------------------------------------

// One RSA key and a self-signed certificate for it, as the bytes the token stores.
struct KeyAndCertificate
{
    std::vector<std::vector<CK_BYTE>> components;   // modulus, exponents, primes, CRT values
    std::vector<CK_BYTE> certificate, subject, issuer, serial;

    bool Make()
    {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        if (!key)
            return false;
        const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                               OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
        for (const char* name : names)
        {
            BIGNUM* number = nullptr;
            if (!EVP_PKEY_get_bn_param(key, name, &number))
                return false;
            std::vector<CK_BYTE> bytes(BN_num_bytes(number));
            BN_bn2bin(number, bytes.data());
            BN_free(number);
            components.push_back(std::move(bytes));
        }
        X509* x509 = X509_new();
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 4242);
        X509_gmtime_adj(X509_getm_notBefore(x509), 0);
        X509_gmtime_adj(X509_getm_notAfter(x509), 365L * 24 * 3600);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        X509_set_pubkey(x509, key);
        const bool signedOk = X509_sign(x509, key, EVP_sha256()) > 0;
        certificate = Der(x509, i2d_X509);
        subject = Der(X509_get_subject_name(x509), i2d_X509_NAME);
        issuer = Der(X509_get_issuer_name(x509), i2d_X509_NAME);
        serial = Der(X509_get_serialNumber(x509), i2d_ASN1_INTEGER);
        X509_free(x509);
        EVP_PKEY_free(key);
        return signedOk;
    }

    template <typename T, typename Encode>
    static std::vector<CK_BYTE> Der(T* object, Encode encode)
    {
        const int length = encode(object, nullptr);
        std::vector<CK_BYTE> bytes(length > 0 ? length : 0);
        unsigned char* out = bytes.data();
        encode(object, &out);
        return bytes;
    }
};

// Makes certificate-and-key pairs on the token with direct module calls.
bool MakePairs(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const KeyAndCertificate& made, long pairs)
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE, keyClass = CKO_PRIVATE_KEY;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    const auto bytes = [](const std::vector<CK_BYTE>& v) { return const_cast<CK_BYTE*>(v.data()); };
    const auto& c = made.components;
    for (long i = 0; i < pairs; ++i)
    {
        CK_BYTE id[4] = {CK_BYTE(i >> 24), CK_BYTE(i >> 16), CK_BYTE(i >> 8), CK_BYTE(i)};
        char label[32];
        const CK_ULONG labelLength = CK_ULONG(std::snprintf(label, sizeof(label), "bench %ld", i));
        CK_ATTRIBUTE certificate[] = {
            {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
            {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
            {CKA_TOKEN, &yes, 1},
            {CKA_LABEL, label, labelLength},
            {CKA_ID, id, sizeof(id)},
            {CKA_SUBJECT, bytes(made.subject), made.subject.size()},
            {CKA_ISSUER, bytes(made.issuer), made.issuer.size()},
            {CKA_SERIAL_NUMBER, bytes(made.serial), made.serial.size()},
            {CKA_VALUE, bytes(made.certificate), made.certificate.size()}};
        CK_ATTRIBUTE key[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                              {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                              {CKA_TOKEN, &yes, 1},
                              {CKA_PRIVATE, &yes, 1},
                              {CKA_SENSITIVE, &yes, 1},
                              {CKA_SIGN, &yes, 1},
                              {CKA_LABEL, label, labelLength},
                              {CKA_ID, id, sizeof(id)},
                              {CKA_SUBJECT, bytes(made.subject), made.subject.size()},
                              {CKA_MODULUS, bytes(c[0]), c[0].size()},
                              {CKA_PUBLIC_EXPONENT, bytes(c[1]), c[1].size()},
                              {CKA_PRIVATE_EXPONENT, bytes(c[2]), c[2].size()},
                              {CKA_PRIME_1, bytes(c[3]), c[3].size()},
                              {CKA_PRIME_2, bytes(c[4]), c[4].size()},
                              {CKA_EXPONENT_1, bytes(c[5]), c[5].size()},
                              {CKA_EXPONENT_2, bytes(c[6]), c[6].size()},
                              {CKA_COEFFICIENT, bytes(c[7]), c[7].size()}};
        CK_OBJECT_HANDLE handle = 0;
        CK_RV rv = f->C_CreateObject(session, certificate, sizeof(certificate) / sizeof(certificate[0]), &handle);
        if (rv == CKR_OK)
            rv = f->C_CreateObject(session, key, sizeof(key) / sizeof(key[0]), &handle);
        if (rv != CKR_OK)
        {
            std::fprintf(stderr, "C_CreateObject failed: 0x%lX\n", rv);
            return false;
        }
    }
    return true;
}

// ---- pkcs11-tool ----------------------------------------------------------------------------

struct ToolRun
{
    Time time;
    std::string output;
    int status = -1;
};

// Runs the program with its standard output and error into a pipe, reads
// them to the end and waits for its exit.
ToolRun RunTool(const std::vector<std::string>& arguments)
{
    ToolRun run;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0)
    {
        close(pipeEnds[0]);
        return run;
    }
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof(buffer));
        if (n > 0)
            run.output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    rusage usage{};
    wait4(child, &run.status, 0, &usage);
    run.time.wall = Seconds(start);
    run.time.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return run;
}

long CountLines(const std::string& text, const char* start)
{
    long count = 0;
    const size_t length = std::strlen(start);
    for (size_t at = 0; at < text.size();)
    {
        if (text.compare(at, length, start) == 0)
            ++count;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return count;
}

// Certificate nodes in the tree that show a linked private key.
long LinkedCertificates(wxTreeCtrl* tree)
{
    long linked = 0;
    wxTreeItemIdValue folders, objects, lines;
    for (wxTreeItemId folder = tree->GetFirstChild(tree->GetRootItem(), folders); folder.IsOk();
         folder = tree->GetNextChild(tree->GetRootItem(), folders))
        for (wxTreeItemId object = tree->GetFirstChild(folder, objects); object.IsOk();
             object = tree->GetNextChild(folder, objects))
            for (wxTreeItemId line = tree->GetFirstChild(object, lines); line.IsOk();
                 line = tree->GetNextChild(object, lines))
                if (dynamic_cast<CPrivateKeyLinkItemData*>(tree->GetItemData(line)))
                {
                    ++linked;
                    break;
                }
    return linked;
}

struct PerObject
{
    long objects = 0;
    double tool = 0, findAll = 0;   // median wall seconds per object
};

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    ScriptedPrompts::Scope prompts;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {1000, 10000};

    KeyAndCertificate made;
    if (!made.Make())
    {
        std::fprintf(stderr, "could not make the key and certificate\n");
        return 1;
    }

    std::vector<PerObject> perObject;
    for (long size : sizes)
    {
        SoftHsmEnv env;
        // Token objects are files: kept in memory where that is possible.
        std::string shm;
        MainWindow window;
        if (!window.StartOnBenchToken(env, true, &shm))
            return 1;
        CK_FUNCTION_LIST_PTR f = window.Module();
        const auto start = Clock::now();
        if (!MakePairs(f, window.session, made, size / 2))
            return 1;
        std::printf("created %ld certificates and %ld private keys linked by CKA_ID in %.1f s\n", size / 2, size / 2,
                    Seconds(start));
        std::fflush(stdout);

        const std::vector<std::string> tool = {"pkcs11-tool", "--module", SoftHsmEnv::ModulePath(),
                                               "--slot",      std::to_string(window.tokenSlot),
                                               "--login",     "--pin",
                                               "1234",        "-O"};
        // One of each before the rounds: the caches warm, and both list what they should.
        const ToolRun first = RunTool(tool);
        if (first.status != 0)
        {
            std::fprintf(stderr, "pkcs11-tool failed (status %d):\n%s\n", first.status, first.output.c_str());
            return 1;
        }
        // Find All's module calls, recorded on its first run.
        Recording& recording = Recording::Current();
        window.Cryptoki().SetFunctionList(recording.Start(f));
        window.FindAllInLoop();
        window.Cryptoki().SetFunctionList(f);
        std::printf("Find All makes %zu module calls, %.2f per object (%.2f C_GetAttributeValue)\n",
                    recording.calls.size(), double(recording.calls.size()) / size,
                    double(recording.CountOf(Fn::Get)) / size);
        std::printf("pkcs11-tool lists %ld certificates and %ld private keys (%ld lines); Find All lists %ld "
                    "objects, %ld certificates with their private key linked\n",
                    CountLines(first.output, "Certificate Object"), CountLines(first.output, "Private Key Object"),
                    CountLines(first.output, ""), window.Objects(), LinkedCertificates(window.Tree()));
        std::fflush(stdout);

        // Each round runs both sides, the order changing every round. The
        // tool's processor time is its own process's, read at its exit.
        const int count = RoundCount(size >= 5000 ? 3 : 5);
        Rounds own;
        for (int r = 0; r < count; ++r)
        {
            ToolRun run;
            LoopSearch search;
            const auto toolSide = [&] { run = RunTool(tool); };
            const auto findSide = [&] { search = window.FindAllInLoop(); };
            if (r % 2 == 0)
            {
                toolSide();
                findSide();
            }
            else
            {
                findSide();
                toolSide();
            }
            own.Add(run.time, {Between(search.start, search.painted), search.cpu});
        }
        std::printf("%ld token objects (%ld certificates linked to %ld private keys), %d rounds (medians; processor "
                    "time in brackets: pkcs11-tool's process, and this whole process for Find All):\n",
                    size, size / 2, size / 2, count);
        std::printf("  pkcs11-tool -O --login: %s  (%.1f us per object)\n",
                    Rounds::SideText(own.WallA(), own.CpuA()).c_str(), own.WallA().median * 1e6 / size);
        std::printf("  Find All, click to tree painted: %s  (%.1f us per object)\n",
                    Rounds::SideText(own.WallB(), own.CpuB()).c_str(), own.WallB().median * 1e6 / size);
        std::printf("  Find All / pkcs11-tool, %s\n", own.RatioText().c_str());
        std::fflush(stdout);
        perObject.push_back({size, own.WallA().median / size, own.WallB().median / size});

        for (const RecordedMessage& message : prompts->messages)
            std::printf("unexpected message: %s\n", message.text.utf8_string().c_str());
        prompts->messages.clear();
        window.Stop();
        if (!shm.empty())
            RemoveTree(shm);
    }
    if (perObject.size() > 1)
    {
        const PerObject& small = perObject.front();
        const PerObject& large = perObject.back();
        std::printf("time per object at %ld objects against %ld: pkcs11-tool %.2fx, Find All %.2fx\n", large.objects,
                    small.objects, large.tool / small.tool, large.findAll / small.findAll);
    }
    return 0;
}
