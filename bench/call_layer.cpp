// The cost the logged call layer adds to one module call, module answering at
// once: C_GetAttributeValue (a length query) made directly and through CCryptoki
// with logging off, with the log window hidden and with it shown. Each round
// runs one batch of each, in turn, the order reversed every other round. The
// first figures are the least processor time of this thread per call over the
// rounds, which a load from other processes disturbs far less than wall time;
// then, for each way through the layer against the direct calls, the median and
// range of the rounds' own ratios in wall and processor time (the process's,
// all threads). Run the benches one at a time: the machine's other load shows.
// Run under a display: xvfb-run -a build/bench/bench_call_layer [calls per batch] [rounds]
#include "BenchSupport.h"

#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "ui/MyLogWindow.h"

#include <wx/frame.h>

using namespace bench;

namespace {

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

CK_RV AnswerLength(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG n)
{
    for (CK_ULONG i = 0; i < n; ++i)
        t[i].ulValueLen = 32;
    return CKR_OK;
}

// One way of making the call, timed a batch at a time.
struct Way
{
    const char* name;
    std::function<void(CK_OBJECT_HANDLE)> call;
    std::function<void()> before;   // untimed: the log window shown or hidden, logging on or off
    std::vector<double> thread = {}, wall = {}, cpu = {};

    void Batch(int perBatch)
    {
        if (before)
            before();
        const double threadStart = ThreadCpuSeconds();
        const Time t = Timed([&] {
            for (int i = 0; i < perBatch; ++i)
                call(static_cast<CK_OBJECT_HANDLE>(i));
        });
        thread.push_back(ThreadCpuSeconds() - threadStart);
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    // Least processor time of this thread per call, in microseconds.
    double Least(int perBatch) const { return *std::min_element(thread.begin(), thread.end()) * 1e6 / perBatch; }
};

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const int perBatch = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int batches = argc > 2 ? std::atoi(argv[2]) : 30;

    CK_FUNCTION_LIST module{};
    module.C_GetAttributeValue = AnswerLength;
    CCryptoki layer;
    layer.SetFunctionList(&module);

    auto* parent = new wxFrame(nullptr, wxID_ANY, "bench");
    auto* logWindow = new MyLogWindow(parent);
    wxLog::SetActiveTarget(logWindow);
    wxLog::SetLogLevel(wxLOG_Info);
    logWindow->GetFrame()->SetSize(661, 552);

    CK_ATTRIBUTE attribute = {CKA_VALUE, nullptr, 0};
    const auto layered = [&](CK_OBJECT_HANDLE object) { layer.C_GetAttributeValue(1, object, &attribute, 1); };
    const auto show = [&](bool shown, bool verbose) {
        return [&, shown, verbose] {
            wxLog::SetVerbose(verbose);
            if (logWindow->GetFrame()->IsShown() != shown)
            {
                logWindow->Show(shown);
                ProcessPendingEvents();
            }
        };
    };
    std::vector<Way> ways = {
        {"direct", [&](CK_OBJECT_HANDLE object) { module.C_GetAttributeValue(1, object, &attribute, 1); },
         show(false, true)},
        {"logging off", layered, show(false, false)},
        {"window hidden", layered, show(false, true)},
        {"window shown",
         [&](CK_OBJECT_HANDLE object) {
             layered(object);
             if (object % 1000 == 999)   // the event loop turns as between two commands
                 ProcessPendingEvents();
         },
         show(true, true)},
    };
    for (int r = 0; r < batches; ++r)
    {
        if (r % 2 == 0)
            for (Way& way : ways)
                way.Batch(perBatch);
        else
            for (auto way = ways.rbegin(); way != ways.rend(); ++way)
                way->Batch(perBatch);
    }
    wxLog::SetVerbose(true);
    std::printf("processor time per C_GetAttributeValue, least of %d batches of %d calls:\n", batches, perBatch);
    std::printf("  direct %.3f us, through the layer: logging off %.3f us, window hidden %.3f us, window shown "
                "%.3f us (%zu records kept)\n",
                ways[0].Least(perBatch), ways[1].Least(perBatch), ways[2].Least(perBatch), ways[3].Least(perBatch),
                logWindow->Store().RecordCount());
    std::printf("through the layer against direct, rounds' own ratios (median (range)):\n");
    for (size_t w = 1; w < ways.size(); ++w)
    {
        Rounds rounds;
        for (int r = 0; r < batches; ++r)
            rounds.Add({ways[0].wall[r], ways[0].cpu[r]}, {ways[w].wall[r], ways[w].cpu[r]});
        std::printf("  %-13s %s wall, %s processor; median %.3f us/call wall [%.3f us processor]\n", ways[w].name,
                    rounds.WallRatio().Ratio().c_str(), rounds.CpuRatio().Ratio().c_str(),
                    rounds.WallB().median * 1e6 / perBatch, rounds.CpuB().median * 1e6 / perBatch);
    }

    wxLog::SetActiveTarget(nullptr);
    delete logWindow;
    parent->Destroy();
    return 0;
}
