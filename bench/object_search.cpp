// Times "Find All Objects" in the real main window (logging on, log window
// hidden) against the same module calls made directly through the function
// list. The calls are those of the search itself: one search runs first with a
// function list that records every C_FindObjects* and C_GetAttributeValue call,
// and the direct run replays that record.
//   bench_object_search data [N]    N private session data objects (default 1000), user logged in
//   bench_object_search shown [N]   the same with the log window shown (661x552), each search
//                                   followed by the event loop's turn that draws it
//   bench_object_search mixed N...  N token objects of mixed classes for each N given (default 1000 10000)
//   bench_object_search unlinked N...  the same with certificates without CKA_ID (no link searches)
//   bench_object_search trust       the p11-kit trust module's certificates
// Rounds of each side alternate (BENCH_ROUNDS sets their number); medians of
// wall and processor time are given.
// Run under a display: xvfb-run -a build/bench/bench_object_search data
#include "core/SoftHsmEnv.h"
#include "cryptoki/AttributeReading.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "objects/ObjectBrowser.h"
#include "sessions/SessionData.h"
#include "slots/SlotTree.h"
#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "objects/ObjectsPage.h"
#include "ui/MyFrame.h"
#include "ui/MyLogWindow.h"
#include "ui/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/treectrl.h>

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of this process, all threads (the machine may be shared:
// wall times vary with the load of other processes, this much less).
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall and processor times of repeated runs of one thing.
struct Samples
{
    std::vector<double> wall, cpu;

    template <typename F>
    void Time(F&& run)
    {
        const double startCpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        run();
        wall.push_back(Seconds(start));
        cpu.push_back(CpuSeconds() - startCpu);
    }

    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Wall() const { return Median(wall); }
    double Cpu() const { return Median(cpu); }
    double Best() const { return *std::min_element(wall.begin(), wall.end()); }
};

// ---- Recording function list -------------------------------------------------------

enum class Fn { Init, Find, Final, Get };

struct Call
{
    Fn fn;
    CK_OBJECT_HANDLE object = 0;
    std::vector<CK_ATTRIBUTE> attributes;          // Init: the template; Get: the one entry (pValue only flags)
    std::vector<std::vector<CK_BYTE>> values;      // Init: the template's values
};

CK_FUNCTION_LIST_PTR real = nullptr;
std::vector<Call> recorded;

CK_RV RecordInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n)
{
    Call call{Fn::Init};
    for (CK_ULONG i = 0; i < n; ++i)
    {
        const auto* bytes = static_cast<const CK_BYTE*>(t[i].pValue);
        call.values.emplace_back(bytes, bytes + t[i].ulValueLen);
        call.attributes.push_back(t[i]);
    }
    recorded.push_back(std::move(call));
    return real->C_FindObjectsInit(s, t, n);
}

CK_RV RecordFind(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR h, CK_ULONG max, CK_ULONG_PTR count)
{
    recorded.push_back(Call{Fn::Find});
    return real->C_FindObjects(s, h, max, count);
}

CK_RV RecordFinal(CK_SESSION_HANDLE s)
{
    recorded.push_back(Call{Fn::Final});
    return real->C_FindObjectsFinal(s);
}

CK_RV RecordGet(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n)
{
    Call call{Fn::Get, o};
    call.attributes.assign(t, t + n);
    recorded.push_back(std::move(call));
    return real->C_GetAttributeValue(s, o, t, n);
}

// The recorded calls made straight to the module, buffers allocated as the search does.
void Replay(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session)
{
    for (Call& call : recorded)
    {
        switch (call.fn)
        {
        case Fn::Init:
            for (size_t i = 0; i < call.attributes.size(); ++i)
                call.attributes[i].pValue = call.values[i].data();
            f->C_FindObjectsInit(session, call.attributes.data(), static_cast<CK_ULONG>(call.attributes.size()));
            break;
        case Fn::Find:
        {
            CK_OBJECT_HANDLE object = 0;
            CK_ULONG count = 0;
            f->C_FindObjects(session, &object, 1, &count);
            break;
        }
        case Fn::Final:
            f->C_FindObjectsFinal(session);
            break;
        case Fn::Get:
        {
            CK_ATTRIBUTE attribute = call.attributes[0];
            if (attribute.pValue == nullptr)
            {
                f->C_GetAttributeValue(session, call.object, &attribute, 1);
            }
            else
            {
                std::vector<CK_BYTE> buffer(attribute.ulValueLen + 1);
                attribute.pValue = buffer.data();
                f->C_GetAttributeValue(session, call.object, &attribute, 1);
            }
            break;
        }
        }
    }
}

// The log window shown, or not.
bool logShown = false;

// The search's aftermath: the records handed to the log window and, when it
// is shown, the event loop's turn that draws them.
void AfterSearch(MyFrame* frame)
{
    frame->LogWindow()->Flush();
    if (logShown)
        ProcessPendingEvents();
}

// The same searches and reads through the call layer and the attribute
// rendering, without the tree: the part of the time the tree takes.
void ReplayRendered(CCryptoki& cryptoki, CK_SESSION_HANDLE session)
{
    for (size_t i = 0; i < recorded.size(); ++i)
    {
        Call& call = recorded[i];
        switch (call.fn)
        {
        case Fn::Init:
            for (size_t a = 0; a < call.attributes.size(); ++a)
                call.attributes[a].pValue = call.values[a].data();
            cryptoki.C_FindObjectsInit(session, call.attributes.data(), static_cast<CK_ULONG>(call.attributes.size()));
            break;
        case Fn::Find:
        {
            CK_OBJECT_HANDLE object = 0;
            CK_ULONG count = 0;
            cryptoki.C_FindObjects(session, &object, 1, &count);
            break;
        }
        case Fn::Final:
            cryptoki.C_FindObjectsFinal(session);
            break;
        case Fn::Get:
            // A length query and, when there was a value, its read: one line.
            if (call.attributes[0].pValue == nullptr)
            {
                AttributeLine line;
                ReadAttributeLine(cryptoki, session, call.object, call.attributes[0].type, AttributeValueKind::Bytes,
                                  line);
            }
            break;
        }
    }
}

// ---- Objects ---------------------------------------------------------------------------

struct Maker
{
    CK_FUNCTION_LIST_PTR f;
    CK_SESSION_HANDLE session;
    long n = 0;

    void Create(std::vector<CK_ATTRIBUTE> t)
    {
        CK_OBJECT_HANDLE h = 0;
        if (f->C_CreateObject(session, t.data(), static_cast<CK_ULONG>(t.size()), &h) != CKR_OK)
        {
            std::fprintf(stderr, "C_CreateObject failed\n");
            std::exit(1);
        }
        ++n;
    }

    void Data(bool token, bool priv)
    {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL tok = token, pri = priv;
        char label[] = "bench data";
        CK_BYTE value[32] = {1, 2, 3};
        Create({{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &tok, 1}, {CKA_PRIVATE, &pri, 1},
                {CKA_LABEL, label, sizeof(label) - 1}, {CKA_VALUE, value, sizeof(value)}});
    }

    void Secret()
    {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_AES;
        CK_BBOOL yes = CK_TRUE;
        CK_BYTE value[16] = {9, 8, 7};
        char label[] = "bench key";
        Create({{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_TOKEN, &yes, 1},
                {CKA_LABEL, label, sizeof(label) - 1}, {CKA_VALUE, value, sizeof(value)}});
    }

    void PublicKey(CK_BYTE id)
    {
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_KEY_TYPE type = CKK_RSA;
        CK_BBOOL yes = CK_TRUE;
        CK_BYTE modulus[128];
        std::memset(modulus, 0xA5, sizeof(modulus));
        CK_BYTE exponent[] = {1, 0, 1};
        CK_BYTE idBytes[] = {0x42, id};
        Create({{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_TOKEN, &yes, 1},
                {CKA_MODULUS, modulus, sizeof(modulus)}, {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)},
                {CKA_ID, idBytes, sizeof(idBytes)}});
    }

    void Certificate(CK_BYTE id, bool withId = true)
    {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        CK_BYTE value[600];
        std::memset(value, 0x30, sizeof(value));
        CK_BYTE subject[] = {0x30, 0x00};
        CK_BYTE idBytes[] = {0x42, id};
        std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_CERTIFICATE_TYPE, &type, sizeof(type)},
                                       {CKA_TOKEN, &yes, 1}, {CKA_VALUE, value, sizeof(value)},
                                       {CKA_SUBJECT, subject, sizeof(subject)}};
        if (withId)
            t.push_back({CKA_ID, idBytes, sizeof(idBytes)});
        Create(t);
    }
};

struct Bench
{
    std::string configDir;
    std::unique_ptr<wxConfigBase> config;
    MyFrame* frame = nullptr;
    CK_SESSION_HANDLE session = 0;

    // Opens a session on the slot `slot` (the first slot when it is none).
    bool Start(const wxString& module, const CK_SLOT_ID* slot = nullptr)
    {
        configDir = MakeTempDir("keystead-bench");
        setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
        config = OpenSettings();
        frame = new MyFrame(nullptr, wxID_ANY, "bench", config.get());
        frame->GetMenuBar()->Check(ID_DISABLE_WAIT_THREAD, true);
        frame->Module().Load(module);
        frame->Module().Initialize(nullptr);
        if (!frame->Module().IsInitialized())
            return false;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId node = frame->Slots().Tree()->GetFirstChild(frame->Slots().Root(), cookie); node.IsOk();
             node = frame->Slots().Tree()->GetNextChild(frame->Slots().Root(), cookie))
        {
            auto* data = dynamic_cast<CSlotsListItemData*>(frame->Slots().Tree()->GetItemData(node));
            if (!slot || (data && data->slotID == *slot))
            {
                frame->Slots().Tree()->SelectItem(node);
                break;
            }
        }
        frame->Sessions().OpenSession(module.Contains("trust") ? false : true);
        if (frame->Sessions().Choice()->GetCount() == 0)
            return false;
        session = frame->Sessions().Open().At(0)->sessionHandle;
        return true;
    }

    void Stop()
    {
        delete frame;
        config.reset();
        RemoveTree(configDir);
    }

    // Records one search, then times direct replays and searches in turns
    // (interleaved, so that a load from other processes falls on both sides
    // alike); reports the median wall and processor times of each, the median
    // of each round's own ratio, the best wall times, and the object and call
    // counts.
    void Measure(const char* what, int rounds)
    {
        CK_FUNCTION_LIST_PTR f = frame->Module().Cryptoki().GetFunctionList();
        real = f;
        CK_FUNCTION_LIST recording = *f;
        recording.C_FindObjectsInit = RecordInit;
        recording.C_FindObjects = RecordFind;
        recording.C_FindObjectsFinal = RecordFinal;
        recording.C_GetAttributeValue = RecordGet;
        recorded.clear();
        frame->Module().Cryptoki().SetFunctionList(&recording);
        frame->ObjectBrowser().SearchObjects(AllObjects);
        frame->Module().Cryptoki().SetFunctionList(f);
        if (logShown)
        {
            frame->LogWindow()->GetFrame()->SetSize(661, 552);
            frame->LogWindow()->Show(true);
        }
        AfterSearch(frame);

        long objects = 0;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId folder = frame->Pages().objectsPage->objectTree->GetFirstChild(frame->Pages().objectsPage->objectTree->GetRootItem(), cookie); folder.IsOk();
             folder = frame->Pages().objectsPage->objectTree->GetNextChild(frame->Pages().objectsPage->objectTree->GetRootItem(), cookie))
            objects += static_cast<long>(frame->Pages().objectsPage->objectTree->GetChildrenCount(folder, false));

        // Each round runs every variant once, one after the other, so that
        // the ratios of one round compare runs made under the same load.
        Samples direct, search, quiet, rendered, renderedQuiet, emptying, afterSearch;
        std::vector<double> ratio, cpuRatio, quietRatio;
        for (int r = 0; r < rounds; ++r)
        {
            direct.Time([&] { Replay(f, session); });
            search.Time([&] {
                frame->ObjectBrowser().SearchObjects(AllObjects);
                afterSearch.Time([&] { AfterSearch(frame); });
            });
            // The share of logging: the same search with verbose records off;
            // and of the tree: the calls and lines without it.
            rendered.Time([&] {
                ReplayRendered(frame->Module().Cryptoki(), session);
                AfterSearch(frame);
            });
            wxLog::SetVerbose(false);
            quiet.Time([&] { frame->ObjectBrowser().SearchObjects(AllObjects); });
            renderedQuiet.Time([&] { ReplayRendered(frame->Module().Cryptoki(), session); });
            // The part of a search that empties the tree of the one before;
            // the tree is listed again (untimed) for the next round's search.
            emptying.Time([&] { frame->ObjectBrowser().Clear(); });
            frame->ObjectBrowser().SearchObjects(AllObjects);
            wxLog::SetVerbose(true);
            ratio.push_back(search.wall.back() / direct.wall.back());
            cpuRatio.push_back(search.cpu.back() / direct.cpu.back());
            quietRatio.push_back(quiet.cpu.back() / direct.cpu.back());
        }
        const double d = direct.Wall(), dc = direct.Cpu();
        std::printf("%s: %ld objects, %zu module calls, %d rounds (medians; processor time of this process in "
                    "brackets)\n",
                    what, objects, recorded.size(), rounds);
        std::printf("  direct calls:     %8.3f s [%.3f s]  (%6.1f us per object)\n", d, dc, d * 1e6 / objects);
        std::printf("  Find All Objects: %8.3f s [%.3f s]  (%6.1f us per object), ratio %.2fx [%.2fx]; best "
                    "rounds %.3f s / %.3f s = %.2fx\n",
                    search.Wall(), search.Cpu(), search.Wall() * 1e6 / objects, search.Wall() / d, search.Cpu() / dc,
                    search.Best(), direct.Best(), search.Best() / direct.Best());
        std::printf("  median of the rounds' own ratios: %.2fx wall, %.2fx processor\n", Samples::Median(ratio),
                    Samples::Median(cpuRatio));
        std::printf("  with logging off: %8.3f s [%.3f s]  (%6.1f us per object), ratio %.2fx [%.2fx]; rounds' own "
                    "processor ratio %.2fx\n",
                    quiet.Wall(), quiet.Cpu(), quiet.Wall() * 1e6 / objects, quiet.Wall() / d, quiet.Cpu() / dc,
                    Samples::Median(quietRatio));
        std::printf("  calls and lines without the tree: %.3f s [%.3f s] logged, %.3f s [%.3f s] with logging off\n",
                    rendered.Wall(), rendered.Cpu(), renderedQuiet.Wall(), renderedQuiet.Cpu());
        std::printf("  of a search, emptying the tree listed before: %.3f s [%.3f s]\n", emptying.Wall(),
                    emptying.Cpu());
        std::printf("  of a search, handing the records to the log window%s: %.4f s [%.4f s]\n",
                    logShown ? " and the event loop's turn that draws it" : "", afterSearch.Wall(), afterSearch.Cpu());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    std::string mode = argc > 1 ? argv[1] : "data";
    if (mode == "shown")
    {
        logShown = true;
        mode = "data";
    }

    if (mode == "trust")
    {
        Bench bench;
        if (!bench.Start("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so"))
            return 1;
        bench.Measure("p11-kit trust module", 9);
        bench.Stop();
        return 0;
    }

    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = mode == "data" ? std::vector<long>{1000} : std::vector<long>{1000, 10000};

    for (long size : sizes)
    {
        SoftHsmEnv env;
        // Token objects are files: keep them in memory where that is possible.
        std::string shm;
        if (mode != "data" && access("/dev/shm", W_OK) == 0)
        {
            shm = MakeTempDir("/dev/shm/keystead-bench");
            std::ofstream conf(env.Dir() + "/softhsm2.conf");
            conf << "directories.tokendir = " << shm << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        }
        std::string output;
        CK_SLOT_ID slot = 0;
        if (!env.InitToken("bench", "12345678", "1234", &slot, &output))
        {
            std::fprintf(stderr, "token: %s\n", output.c_str());
            return 1;
        }
        Bench bench;
        if (!bench.Start(SoftHsmEnv::ModulePath(), &slot))
            return 1;
        CK_FUNCTION_LIST_PTR f = bench.frame->Module().Cryptoki().GetFunctionList();
        CK_UTF8CHAR pin[] = "1234";
        f->C_Login(bench.session, CKU_USER, pin, 4);
        Maker maker{f, bench.session};
        const auto start = std::chrono::steady_clock::now();
        if (mode == "data")
        {
            for (long i = 0; i < size; ++i)
                maker.Data(false, true);
        }
        else
        {
            // A quarter each: certificates with the ID of a public key, the
            // public keys, AES keys and data objects.
            for (long i = 0; i < size / 4; ++i)
            {
                maker.Certificate(static_cast<CK_BYTE>(i), mode == "mixed");
                maker.PublicKey(static_cast<CK_BYTE>(i));
                maker.Secret();
                maker.Data(true, false);
            }
        }
        std::printf("created %ld objects in %.1f s\n", maker.n, Seconds(start));
        bench.Measure(mode != "data"  ? "token objects of mixed classes"
                      : logShown      ? "private session data objects, logged in, log window shown"
                                      : "private session data objects, logged in",
                      getenv("BENCH_ROUNDS") ? atoi(getenv("BENCH_ROUNDS")) : size > 5000 ? 3 : 11);
        bench.Stop();
        if (!shm.empty())
            RemoveTree(shm);
    }
    return 0;
}
