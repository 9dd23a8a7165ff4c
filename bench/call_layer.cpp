// The cost the logged call layer adds to one module call, module answering at
// once: C_GetAttributeValue (a length query) made directly and through CCryptoki
// with logging off, with the log window hidden and with it shown. Each figure
// is the least processor time of this thread over many batches, which a load
// from other processes disturbs far less than wall time.
// Run under a display: xvfb-run -a build/bench/bench_call_layer [calls per batch] [batches]
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "ui/MyLogWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <wx/frame.h>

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

// Least processor time per call over the batches, in microseconds.
template <typename Calls>
double PerCall(Calls&& calls, int perBatch, int batches)
{
    double best = 1e30;
    for (int b = 0; b < batches; ++b)
    {
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < perBatch; ++i)
            calls(static_cast<CK_OBJECT_HANDLE>(i));
        best = std::min(best, ThreadCpuSeconds() - start);
    }
    return best * 1e6 / perBatch;
}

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
    const auto direct = [&](CK_OBJECT_HANDLE object) { module.C_GetAttributeValue(1, object, &attribute, 1); };
    const auto layered = [&](CK_OBJECT_HANDLE object) { layer.C_GetAttributeValue(1, object, &attribute, 1); };

    const double d = PerCall(direct, perBatch, batches);
    wxLog::SetVerbose(false);
    const double quiet = PerCall(layered, perBatch, batches);
    wxLog::SetVerbose(true);
    const double hidden = PerCall(layered, perBatch, batches);
    logWindow->Show(true);
    ProcessPendingEvents();
    const double shown = PerCall(
        [&](CK_OBJECT_HANDLE object) {
            layered(object);
            if (object % 1000 == 999)   // the event loop turns as between two commands
                ProcessPendingEvents();
        },
        perBatch, batches);
    std::printf("processor time per C_GetAttributeValue, least of %d batches of %d calls:\n", batches, perBatch);
    std::printf("  direct %.3f us, through the layer: logging off %.3f us, window hidden %.3f us, window shown "
                "%.3f us (%zu records kept)\n",
                d, quiet, hidden, shown, logWindow->Store().RecordCount());

    wxLog::SetActiveTarget(nullptr);
    delete logWindow;
    parent->Destroy();
    return 0;
}
