// Times C_GetAttributeValue made directly through the module's function list
// against the same call through CCryptoki with verbose logging on and the real
// log window receiving every record. Two SoftHSM2 objects: a public one (the
// cheapest call the module answers) and a private one read while logged in.
// The calls run in rounds (ten by default), each round making a tenth of them
// directly and a tenth logged, one side then the other, the order changing
// every round; reported are the totals of each side, the logged side's first
// and last round (does appending slow as the transcript grows?), and the median
// and range of the rounds' own ratios in wall and processor time (the process's,
// all threads). The layer's own cost is measured the same way against a module
// that answers at once, logged against verbose records off.
// BENCH_ROUNDS sets the number of rounds. Run the benches one at a time: the
// machine's other load shows in wall times.
// Run under a display: xvfb-run -a build/bench/bench_attribute_read [calls]
#include "BenchSupport.h"

#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "ui/MyLogWindow.h"

#include <cstring>
#include <wx/frame.h>

using namespace bench;

namespace {

CK_OBJECT_HANDLE CreateData(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s, bool isPrivate)
{
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE, priv = isPrivate ? CK_TRUE : CK_FALSE;
    char label[] = "bench";
    CK_BYTE value[32] = {1, 2, 3};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &no, sizeof(no)},
                        {CKA_PRIVATE, &priv, sizeof(priv)}, {CKA_LABEL, label, sizeof(label) - 1},
                        {CKA_VALUE, value, sizeof(value)}};
    CK_OBJECT_HANDLE h = 0;
    if (f->C_CreateObject(s, t, 5, &h) != CKR_OK)
    {
        std::fprintf(stderr, "C_CreateObject failed\n");
        std::exit(1);
    }
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const long calls = argc > 1 ? std::atol(argv[1]) : 100000;

    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    std::string output;
    if (!env.InitToken("bench", "12345678", "1234", &slot, &output))
    {
        std::fprintf(stderr, "token: %s\n", output.c_str());
        return 1;
    }
    LoadedModule module(SoftHsmEnv::ModulePath());
    CK_FUNCTION_LIST_PTR f = module.List();
    f->C_Initialize(nullptr);
    CK_SESSION_HANDLE session = 0;
    f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    CK_UTF8CHAR pin[] = "1234";
    f->C_Login(session, CKU_USER, pin, 4);
    const CK_OBJECT_HANDLE objects[2] = {CreateData(f, session, false), CreateData(f, session, true)};

    auto* parent = new wxFrame(nullptr, wxID_ANY, "bench");
    auto* logWindow = new MyLogWindow(parent);
    wxLog::SetActiveTarget(logWindow);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetVerbose(true);
    CCryptoki cryptoki;
    cryptoki.SetFunctionList(f);

    const int rounds = RoundCount(10);
    const long perRound = calls / rounds;
    std::printf("C_GetAttributeValue(CKA_VALUE), %ld calls each, in %d rounds\n", perRound * rounds, rounds);
    const char* names[2] = {"public object ", "private object"};
    for (int i = 0; i < 2; ++i)
    {
        CK_BYTE buffer[64];
        CK_ATTRIBUTE attribute = {CKA_VALUE, buffer, sizeof(buffer)};
        double flushTime = 0;
        Rounds sides;   // A direct, B logged
        for (int r = 0; r < rounds; ++r)
            sides.Run(
                [&] {
                    for (long n = 0; n < perRound; ++n)
                    {
                        attribute.ulValueLen = sizeof(buffer);
                        f->C_GetAttributeValue(session, objects[i], &attribute, 1);
                    }
                },
                [&] {
                    for (long n = 0; n < perRound; ++n)
                    {
                        attribute.ulValueLen = sizeof(buffer);
                        cryptoki.C_GetAttributeValue(session, objects[i], &attribute, 1);
                    }
                    const auto flushStart = Clock::now();
                    logWindow->Flush();
                    flushTime += Seconds(flushStart);
                });
        double direct = 0, logged = 0;
        for (size_t r = 0; r < sides.Count(); ++r)
        {
            direct += sides.A(r).wall;
            logged += sides.B(r).wall;
        }
        const double made = double(perRound * rounds);
        std::printf("%s: direct %.3f s (%.2f us/call), logged %.3f s (%.2f us/call), ratio %.2fx; "
                    "first tenth %.3f s, last tenth %.3f s\n",
                    names[i], direct, direct * 1e6 / made, logged, logged * 1e6 / made, logged / direct,
                    sides.B(0).wall, sides.B(sides.Count() - 1).wall);
        std::printf("  of which bringing the log view up to date: %.3f s\n", flushTime);
        std::printf("  logged / direct, %s\n", sides.RatioText().c_str());
    }
    // The layer's own cost: a function list whose C_GetAttributeValue answers at once.
    {
        CK_FUNCTION_LIST stub = *f;
        stub.C_GetAttributeValue = [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG) -> CK_RV {
            t->ulValueLen = 5;
            return CKR_OK;
        };
        CCryptoki layer;
        layer.SetFunctionList(&stub);
        CK_BYTE buffer[64];
        CK_ATTRIBUTE attribute = {CKA_VALUE, buffer, sizeof(buffer)};
        Rounds sides;   // A verbose off, B logged
        for (int r = 0; r < rounds; ++r)
            sides.Run(
                [&] {
                    wxLog::SetVerbose(false);
                    for (long n = 0; n < perRound; ++n)
                        layer.C_GetAttributeValue(session, objects[0], &attribute, 1);
                    wxLog::SetVerbose(true);
                },
                [&] {
                    for (long n = 0; n < perRound; ++n)
                        layer.C_GetAttributeValue(session, objects[0], &attribute, 1);
                    logWindow->Flush();
                });
        double quiet = 0, logged = 0;
        for (size_t r = 0; r < sides.Count(); ++r)
        {
            quiet += sides.A(r).wall;
            logged += sides.B(r).wall;
        }
        const double made = double(perRound * rounds);
        std::printf("layer alone (module answers at once): %.2f us/call logged, %.3f us/call with verbose off\n",
                    logged * 1e6 / made, quiet * 1e6 / made);
        std::printf("  logged / verbose off, %s\n", sides.RatioText().c_str());
    }
    const size_t characters = logWindow->GetTranscript().length();
    std::printf("transcript: %zu characters, held once as UTF-8 (%.1f MB for ASCII)\n",
                characters, characters / double(1 << 20));

    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    wxLog::SetActiveTarget(nullptr);
    delete logWindow;
    parent->Destroy();
    return 0;
}
