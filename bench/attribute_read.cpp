// Times C_GetAttributeValue made directly through the module's function list
// against the same call through CCryptoki with verbose logging on and the real
// log window receiving every record. Two SoftHSM2 objects: a public one (the
// cheapest call the module answers) and a private one read while logged in.
// Run under a display: xvfb-run -a build/bench/bench_attribute_read [calls]
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "ui/MyLogWindow.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <wx/frame.h>

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

    std::printf("C_GetAttributeValue(CKA_VALUE), %ld calls each\n", calls);
    const char* names[2] = {"public object ", "private object"};
    for (int i = 0; i < 2; ++i)
    {
        CK_BYTE buffer[64];
        CK_ATTRIBUTE attribute = {CKA_VALUE, buffer, sizeof(buffer)};
        auto start = std::chrono::steady_clock::now();
        for (long n = 0; n < calls; ++n)
        {
            attribute.ulValueLen = sizeof(buffer);
            f->C_GetAttributeValue(session, objects[i], &attribute, 1);
        }
        const double direct = Seconds(start);

        // Logged, in ten slices to see whether appending slows as the transcript grows.
        double slices[10] = {};
        double flushTime = 0;
        start = std::chrono::steady_clock::now();
        for (int s = 0; s < 10; ++s)
        {
            auto sliceStart = std::chrono::steady_clock::now();
            for (long n = 0; n < calls / 10; ++n)
            {
                attribute.ulValueLen = sizeof(buffer);
                cryptoki.C_GetAttributeValue(session, objects[i], &attribute, 1);
            }
            auto flushStart = std::chrono::steady_clock::now();
            logWindow->Flush();
            flushTime += Seconds(flushStart);
            slices[s] = Seconds(sliceStart);
        }
        const double logged = Seconds(start);
        std::printf("%s: direct %.3f s (%.2f us/call), logged %.3f s (%.2f us/call), ratio %.2fx; "
                    "first tenth %.3f s, last tenth %.3f s\n",
                    names[i], direct, direct * 1e6 / calls, logged, logged * 1e6 / calls, logged / direct,
                    slices[0], slices[9]);
        std::printf("  of which bringing the log view up to date: %.3f s\n", flushTime);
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
        auto start = std::chrono::steady_clock::now();
        for (long n = 0; n < calls; ++n)
            layer.C_GetAttributeValue(session, objects[0], &attribute, 1);
        logWindow->Flush();
        const double logged = Seconds(start);
        wxLog::SetVerbose(false);
        start = std::chrono::steady_clock::now();
        for (long n = 0; n < calls; ++n)
            layer.C_GetAttributeValue(session, objects[0], &attribute, 1);
        const double quiet = Seconds(start);
        wxLog::SetVerbose(true);
        std::printf("layer alone (module answers at once): %.2f us/call logged, %.3f us/call with verbose off\n",
                    logged * 1e6 / calls, quiet * 1e6 / calls);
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
