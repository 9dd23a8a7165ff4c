// The module calls of an object search over 1,000 private data objects on
// SoftHSM2, logged in: made directly through the function list, and through
// CCryptoki with the log window shown (the event loop turning once after the
// search, as after a command). Each class gets C_FindObjectsInit, C_FindObjects
// asking for one handle until none comes back, C_FindObjectsFinal; each object
// found gets its attributes read one by one, a length query and a read each.
// Run under a display: xvfb-run -a build/bench/bench_search_logged [objects] [rounds]
#include "core/LoadedModule.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "ui/MyLogWindow.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <wx/frame.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const Clock::time_point& start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this process (the machine may be shared: wall times vary).
double CpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

const CK_OBJECT_CLASS classes[] = {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_SECRET_KEY, CKO_DATA};
const CK_ATTRIBUTE_TYPE dataAttributes[] = {CKA_TOKEN,       CKA_PRIVATE,     CKA_MODIFIABLE, CKA_LABEL,
                                            CKA_COPYABLE,    CKA_DESTROYABLE, CKA_APPLICATION, CKA_OBJECT_ID,
                                            CKA_VALUE,       CKA_ID};

// One search, through any object with the module's function names.
template <typename Calls>
size_t Search(Calls& calls, CK_SESSION_HANDLE session)
{
    size_t found = 0;
    std::vector<CK_BYTE> value(4096);
    for (CK_OBJECT_CLASS cls : classes)
    {
        CK_OBJECT_CLASS wanted = cls;
        CK_ATTRIBUTE search = {CKA_CLASS, &wanted, sizeof(wanted)};
        if (calls.C_FindObjectsInit(session, &search, 1) != CKR_OK)
            continue;
        for (;;)
        {
            CK_OBJECT_HANDLE handle = 0;
            CK_ULONG count = 0;
            if (calls.C_FindObjects(session, &handle, 1, &count) != CKR_OK || count == 0)
                break;
            ++found;
            for (CK_ATTRIBUTE_TYPE type : dataAttributes)
            {
                CK_ATTRIBUTE attribute = {type, nullptr, 0};
                if (calls.C_GetAttributeValue(session, handle, &attribute, 1) != CKR_OK ||
                    attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
                    continue;
                attribute.pValue = value.data();
                attribute.ulValueLen = std::min<CK_ULONG>(attribute.ulValueLen, value.size());
                calls.C_GetAttributeValue(session, handle, &attribute, 1);
            }
        }
        calls.C_FindObjectsFinal(session);
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const int objects = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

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
    for (int i = 0; i < objects; ++i)
    {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        char label[32];
        const int labelLength = std::snprintf(label, sizeof(label), "data %d", i);
        CK_BYTE value[64] = {static_cast<CK_BYTE>(i)};
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &no, sizeof(no)},
                            {CKA_PRIVATE, &yes, sizeof(yes)}, {CKA_LABEL, label, CK_ULONG(labelLength)},
                            {CKA_VALUE, value, sizeof(value)}};
        CK_OBJECT_HANDLE h = 0;
        if (f->C_CreateObject(session, t, 5, &h) != CKR_OK)
        {
            std::fprintf(stderr, "C_CreateObject failed\n");
            return 1;
        }
    }

    auto* parent = new wxFrame(nullptr, wxID_ANY, "bench");
    auto* logWindow = new MyLogWindow(parent);
    wxLog::SetActiveTarget(logWindow);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetVerbose(true);
    logWindow->GetFrame()->SetSize(661, 552);
    logWindow->Show(true);
    ProcessPendingEvents();
    CCryptoki cryptoki;
    cryptoki.SetFunctionList(f);

    std::vector<double> direct, logged, turn, directCpu, loggedCpu;
    size_t found = 0;
    for (int r = 0; r < rounds; ++r)
    {
        auto start = Clock::now();
        double cpu = CpuSeconds();
        found = Search(*f, session);
        direct.push_back(Seconds(start));
        directCpu.push_back(CpuSeconds() - cpu);
        start = Clock::now();
        cpu = CpuSeconds();
        Search(cryptoki, session);
        const auto turnStart = Clock::now();
        ProcessPendingEvents();
        turn.push_back(Seconds(turnStart));
        logged.push_back(Seconds(start));
        loggedCpu.push_back(CpuSeconds() - cpu);
    }
    // The same through the layer with verbose records off, and with the window hidden.
    double quiet = 0, hidden = 0;
    {
        wxLog::SetVerbose(false);
        auto start = Clock::now();
        Search(cryptoki, session);
        quiet = Seconds(start);
        wxLog::SetVerbose(true);
        logWindow->Show(false);
        start = Clock::now();
        Search(cryptoki, session);
        hidden = Seconds(start);
    }
    std::sort(direct.begin(), direct.end());
    std::sort(logged.begin(), logged.end());
    std::sort(turn.begin(), turn.end());
    std::sort(directCpu.begin(), directCpu.end());
    std::sort(loggedCpu.begin(), loggedCpu.end());
    const double dc = directCpu[directCpu.size() / 2], lc = loggedCpu[loggedCpu.size() / 2];
    const double d = direct[direct.size() / 2], l = logged[logged.size() / 2], t = turn[turn.size() / 2];
    std::printf("search over %zu private data objects, median of %d rounds: direct %.3f s, through the call "
                "layer with the log window shown %.3f s, ratio %.2fx (%zu records in the window); of which the event loop's turn after the search "
                "(bringing the view up to date and drawing it) %.3f s\n",
                found, rounds, d, l, l / d, logWindow->Store().RecordCount(), t);

    std::printf("processor time, median: direct %.3f s, logged with the window shown %.3f s, ratio %.2fx\n", dc, lc,
                lc / dc);
    std::printf("one search through the layer with verbose records off %.3f s, with the log window hidden %.3f s\n",
                quiet, hidden);

    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
    wxLog::SetActiveTarget(nullptr);
    delete logWindow;
    parent->Destroy();
    return 0;
}
