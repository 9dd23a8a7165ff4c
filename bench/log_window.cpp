// The log window at a million records of the call layer's real formats: writing
// them while the window is hidden and while it is shown (in slices of 100,000,
// the event loop turning every 1,000 records as between two commands), opening
// the window over them, the memory they take against their UTF-8 size, and
// finding a text of the last record from the top. Then writing with the window
// hidden against writing with it shown, in rounds of a twentieth of the records
// each, one side then the other, the order changing every round: the median and
// range of the rounds' own ratios (shown / hidden) in wall and processor time
// (the process's, all threads). Run the benches one at a time: the machine's
// other load shows in wall times.
// Run under a display: xvfb-run -a build/bench/bench_log_window [records]
#include "BenchSupport.h"

#include "core/LogCapture.h"
#include "cryptoki/CallRecordSink.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "ui/LogView.h"
#include "ui/MyLogWindow.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>
#include <wx/frame.h>

using namespace bench;

namespace {

size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A module that answers at once, with output, so that the call layer writes its
// records in full: a token and a session block, a search, attribute reads and a
// failed login.
CK_FUNCTION_LIST StubModule()
{
    CK_FUNCTION_LIST list{};
    list.C_GetTokenInfo = [](CK_SLOT_ID, CK_TOKEN_INFO_PTR info) -> CK_RV {
        std::memset(info, 0, sizeof(*info));
        std::memset(info->label, ' ', sizeof(info->label));
        std::memcpy(info->label, "bench token", 11);
        std::memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
        std::memcpy(info->manufacturerID, "SoftHSM project", 15);
        std::memset(info->model, ' ', sizeof(info->model));
        std::memcpy(info->model, "SoftHSM v2", 10);
        std::memset(info->serialNumber, ' ', sizeof(info->serialNumber));
        std::memcpy(info->serialNumber, "4f2b1c0d9e8a7b6c", 16);
        info->flags = 0x60D;
        info->ulMaxPinLen = 255;
        info->ulMinPinLen = 4;
        return CKR_OK;
    };
    list.C_GetSessionInfo = [](CK_SESSION_HANDLE, CK_SESSION_INFO_PTR info) -> CK_RV {
        *info = CK_SESSION_INFO{};
        info->state = CKS_RW_USER_FUNCTIONS;
        info->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
        return CKR_OK;
    };
    list.C_FindObjectsInit = [](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) -> CK_RV { return CKR_OK; };
    list.C_FindObjects = [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR count) -> CK_RV {
        *count = 1;
        return CKR_OK;
    };
    list.C_FindObjectsFinal = [](CK_SESSION_HANDLE) -> CK_RV { return CKR_OK; };
    list.C_GetAttributeValue = [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG) -> CK_RV {
        t->ulValueLen = 5;
        return CKR_OK;
    };
    list.C_Login = [](CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) -> CK_RV {
        return CKR_PIN_INCORRECT;
    };
    return list;
}

// One round of calls; its records repeat to fill the transcript.
std::vector<wxString> RecordsOfOneRound()
{
    LogCapture capture;
    CK_FUNCTION_LIST module = StubModule();
    CCryptoki layer;
    layer.SetFunctionList(&module);
    CK_TOKEN_INFO token;
    CK_SESSION_INFO session;
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    CK_BYTE buffer[64];
    CK_ATTRIBUTE attribute = {CKA_VALUE, buffer, sizeof(buffer)};
    CK_UTF8CHAR pin[] = "0000";
    layer.C_GetTokenInfo(0, &token);
    layer.C_GetSessionInfo(1, &session);
    layer.C_FindObjectsInit(1, nullptr, 0);
    for (int i = 0; i < 3; ++i)
        layer.C_FindObjects(1, found, 16, &count);
    layer.C_FindObjectsFinal(1);
    for (CK_OBJECT_HANDLE h = 2; h < 12; ++h)
        layer.C_GetAttributeValue(1, h, &attribute, 1);
    layer.C_Login(1, CKU_USER, pin, 4);
    return capture.Records();
}

void Pump(wxWindow* frame)
{
    ProcessPendingEvents();
    frame->Update();
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const size_t slice = total / 10;
    const std::vector<wxString> round = RecordsOfOneRound();
    size_t roundBytes = 0;
    for (const wxString& record : round)
        roundBytes += record.utf8_string().size();
    std::printf("%zu records per round of calls, %.1f bytes each on average before the time stamp\n", round.size(),
                double(roundBytes) / round.size());

    auto* parent = new wxFrame(nullptr, wxID_ANY, "bench");
    // For comparison: opening an empty log window for the first time.
    double emptyOpening = 0;
    {
        auto* empty = new MyLogWindow(parent);
        empty->GetFrame()->SetSize(661, 552);
        const auto start = Clock::now();
        empty->Show(true);
        Pump(empty->GetFrame());
        emptyOpening = Seconds(start);
        wxLog::SetActiveTarget(nullptr);
        delete empty;
    }
    auto* logWindow = new MyLogWindow(parent);
    wxLog::SetActiveTarget(logWindow);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetVerbose(true);
    CallRecordSink* sink = CallRecordSink::For(logWindow);
    wxFrame* frame = logWindow->GetFrame();
    frame->SetSize(661, 552);
    LogView* view = logWindow->View();
    const wxString last = "C_DestroyObject(Session = 0x00000001, handle = 0x7A7A7A7A)";

    // Hidden: the records only go to the store.
    logWindow->Clear();
    const size_t residentBefore = ResidentBytes();
    auto start = Clock::now();
    double cpu = CpuSeconds();
    for (size_t n = 0; n + 1 < total; ++n)
        sink->WriteCallRecord(round[n % round.size()]);
    sink->WriteCallRecord(last);
    const double hidden = Seconds(start);
    const double hiddenCpu = CpuSeconds() - cpu;
    const size_t residentAfter = ResidentBytes();
    const LogStore& store = logWindow->Store();
    const double megabytes = double(store.ByteCount()) / (1 << 20);
    std::printf("hidden: %zu records, %zu lines, %.1f MB UTF-8, written in %.3f s (%.2f us/record; processor "
                "%.2f us/record)\n",
                store.RecordCount(), store.LineCount(), megabytes, hidden, hidden * 1e6 / total,
                hiddenCpu * 1e6 / total);
    std::printf("memory: resident +%.1f MB = %.2f x the UTF-8 size (store's own accounting %.2f x)\n",
                double(residentAfter - residentBefore) / (1 << 20),
                double(residentAfter - residentBefore) / double(store.ByteCount()),
                double(store.MemoryUsed()) / double(store.ByteCount()));

    // Opening the window over them: shown, mapped and drawn.
    start = Clock::now();
    logWindow->Show(true);
    Pump(frame);
    const double opening = Seconds(start);
    std::printf("opening the log window: %.3f s (%zu rows, tail in sight: %s); an empty one: %.3f s\n", opening,
                view->RowCount(), view->LastRowVisible() ? "yes" : "no", emptyOpening);

    // Find a text of the last record, from the top.
    view->ClearSelection();
    view->ScrollToRow(0);
    for (bool matchCase : {true, false})
    {
        view->ClearSelection();
        view->ScrollToRow(0);
        start = Clock::now();
        const bool found = view->Find("handle = 0x7A7A7A7A", matchCase, true);
        const double find = Seconds(start);
        std::printf("find in the last record from the top (%s): %.3f s, found at row %zu of %zu: %s\n",
                    matchCase ? "match case" : "any case", find, view->CaretRow(), view->RowCount(),
                    found && view->CaretRow() + 1 == view->RowCount() ? "yes" : "NO");
    }

    // Shown: appending, brought up to date and drawn every 1000 records.
    logWindow->Clear();
    view->ScrollToRow(0);
    Pump(frame);
    std::vector<double> slices, sliceCpu;
    start = Clock::now();
    cpu = CpuSeconds();
    for (size_t s = 0; s < 10; ++s)
    {
        const auto sliceStart = Clock::now();
        const double sliceCpuStart = CpuSeconds();
        for (size_t n = s * slice; n < (s + 1) * slice; ++n)
        {
            sink->WriteCallRecord(round[n % round.size()]);
            if (n % 1000 == 999)
                ProcessPendingEvents();   // a turn of the event loop: idle flush, timers, drawing
        }
        logWindow->Flush();
        Pump(frame);
        slices.push_back(Seconds(sliceStart));
        sliceCpu.push_back(CpuSeconds() - sliceCpuStart);
    }
    const double shown = Seconds(start);
    const double shownCpu = CpuSeconds() - cpu;
    std::printf("shown, processor time of each 100k:");
    for (double t : sliceCpu)
        std::printf(" %.3f", t);
    std::printf("\n");
    std::printf("shown, processor time: first 100k %.3f s, last 100k %.3f s (ratio %.2f)\n", sliceCpu.front(),
                sliceCpu.back(), sliceCpu.back() / sliceCpu.front());
    std::printf("shown: %zu records appended in %.3f s (%.2f us/record amortised); first 100k %.3f s, "
                "last 100k %.3f s (ratio %.2f); tail in sight: %s; processor %.2f us/record\n",
                store.RecordCount(), shown, shown * 1e6 / double(store.RecordCount()), slices.front(),
                slices.back(), slices.back() / slices.front(), view->LastRowVisible() ? "yes" : "no",
                shownCpu * 1e6 / double(store.RecordCount()));

    // Hidden against shown, interleaved.
    {
        logWindow->Clear();
        const size_t perRound = std::max<size_t>(total / 20, 1);
        size_t n = 0;
        Rounds sides;   // A hidden, B shown
        for (int r = 0; r < 10; ++r)
        {
            const auto hiddenSide = [&] {
                for (size_t i = 0; i < perRound; ++i, ++n)
                    sink->WriteCallRecord(round[n % round.size()]);
            };
            const auto shownSide = [&] {
                for (size_t i = 0; i < perRound; ++i, ++n)
                {
                    sink->WriteCallRecord(round[n % round.size()]);
                    if (n % 1000 == 999)
                        ProcessPendingEvents();
                }
                logWindow->Flush();
                Pump(frame);
            };
            Time hidden, shown;
            const auto runHidden = [&] {
                logWindow->Show(false);
                ProcessPendingEvents();
                hidden = Timed(hiddenSide);
            };
            const auto runShown = [&] {
                logWindow->Show(true);
                Pump(frame);
                shown = Timed(shownSide);
            };
            if (r % 2 == 0)
            {
                runHidden();
                runShown();
            }
            else
            {
                runShown();
                runHidden();
            }
            sides.Add(hidden, shown);
        }
        std::printf("hidden against shown, %zu records a side in each of %zu rounds: hidden %.2f us/record, shown "
                    "%.2f us/record (medians); shown / hidden, %s\n",
                    perRound, sides.Count(), sides.WallA().median * 1e6 / perRound,
                    sides.WallB().median * 1e6 / perRound, sides.RatioText().c_str());
        logWindow->Show(true);
        Pump(frame);
    }

    // The whole layer, module answering at once, window shown.
    {
        CK_FUNCTION_LIST module = StubModule();
        CCryptoki layer;
        layer.SetFunctionList(&module);
        CK_BYTE buffer[64];
        CK_ATTRIBUTE attribute = {CKA_VALUE, buffer, sizeof(buffer)};
        const size_t calls = total / 10;
        start = Clock::now();
        for (size_t n = 0; n < calls; ++n)
        {
            layer.C_GetAttributeValue(1, 2, &attribute, 1);
            if (n % 500 == 499)
                ProcessPendingEvents();
        }
        Pump(frame);
        const double logged = Seconds(start);
        std::printf("call layer with the window shown (module answers at once): %.2f us/call\n",
                    logged * 1e6 / calls);
    }

    wxLog::SetActiveTarget(nullptr);
    delete logWindow;
    parent->Destroy();
    return 0;
}
