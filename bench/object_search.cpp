// Times "Find All Objects" in the real main window (shown at 661x552, the tree
// painted after each search; logging on, log window hidden) against the same
// module calls made directly through the function list. The calls are those of
// the search itself: one search runs first with a function list that records
// every C_FindObjects* and C_GetAttributeValue call, and the direct run replays
// that record, so the bench follows whatever calls the search makes.
//   bench_object_search data [N]    N private session data objects (default 1000), user logged in
//   bench_object_search shown [N]   the same with the log window shown (661x552) as well
//   bench_object_search mixed N...  N token objects of mixed classes for each N given (default 1000 10000)
//   bench_object_search unlinked N...  the same with certificates without CKA_ID (no links)
//   bench_object_search trust       the p11-kit trust module's certificates
//   bench_object_search loop N...   mixed token objects, "Find All" clicked inside a running event loop
//                                   (its progress window at work), timed from the click to the tree
//                                   painted; says when the progress window appeared
//   bench_object_search cancel [N] [S]  N token data objects (default 10000): "Find All" clicked inside
//                                   a running event loop and the progress window's Cancel clicked (a real
//                                   pointer click) S seconds after the search started (default 0.7), or
//                                   as soon as the window is there when it comes later; asked whether
//                                   to abandon the module (Cancel during a long module call), it answers
//                                   No and clicks again every 0.25 s; reports when the window appeared
//                                   and how long Cancel took to end the search
// Each round times the direct calls and the search, one then the other, the
// order changing every round, then the variants (logging off, the calls and
// lines without the tree, emptying the tree). Reported: medians of wall and
// processor time (the process's, all threads) and the median of the rounds'
// own ratios with their range. BENCH_ROUNDS sets the number of rounds. The
// machine's other load shows in wall times: run benches one at a time.
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_object_search data
#include "BenchSupport.h"

#include "gui/ScriptedPrompts.h"
#include "vocab/AttributeValues.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// The log window shown, or not.
bool logShown = false;

// The search's aftermath: the records handed to the log window, the event
// loop turning until the tree has been painted (and the log window drawn when
// it is shown).
void AfterSearch(MainWindow& window)
{
    window.frame->LogWindow()->Flush();
    window.AwaitTreePaint();
}

// The same searches and reads through the call layer and the attribute
// rendering, without the tree: the part of the time the tree takes. A line is
// rendered for each value read, and for each attribute whose length query
// leaves nothing to read (absent, or an error).
void ReplayRendered(CCryptoki& cryptoki, CK_SESSION_HANDLE session)
{
    Replay(cryptoki, session, Recording::Current().calls, [](const Call&, CK_ATTRIBUTE* t, CK_ULONG n, CK_RV rv) {
        bool values = false;
        for (CK_ULONG i = 0; i < n; ++i)
            values = values || t[i].pValue != nullptr;
        for (CK_ULONG i = 0; i < n; ++i)
        {
            const bool unavailable = t[i].ulValueLen == CK_UNAVAILABLE_INFORMATION;
            if (!values && !unavailable && t[i].ulValueLen != 0)
                continue;   // its value is read next
            if (unavailable)
                AttributeErrorLine(t[i].type, rv == CKR_OK ? CKR_GENERAL_ERROR : rv);
            else
                RenderAttributeValue(t[i].type, AttributeValueKind::Bytes, static_cast<const CK_BYTE*>(t[i].pValue),
                                     t[i].pValue ? t[i].ulValueLen : 0);
        }
    });
}

// Wall and processor times of repeated runs of one thing.
struct Samples
{
    std::vector<double> wall, cpu;

    template <typename F>
    void Time(F&& run)
    {
        const bench::Time t = Timed(run);
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    double Wall() const { return Median(wall); }
    double Cpu() const { return Median(cpu); }
};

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

// Records one search, then times direct replays and searches in rounds
// (alternating which goes first), and the variants after them; reports the
// median wall and processor times of each, the median and range of each
// round's own ratio, the best wall times, our own time per object, and the
// object and call counts. `inLoop`: the search is "Find All" clicked inside a
// running event loop, timed from the click to the tree painted.
void Measure(MainWindow& window, const char* what, int rounds, bool inLoop)
{
    CK_FUNCTION_LIST_PTR f = window.Module();
    Recording& recording = Recording::Current();
    window.Cryptoki().SetFunctionList(recording.Start(f));
    window.frame->ObjectBrowser().SearchObjects(AllObjects);
    window.Cryptoki().SetFunctionList(f);
    if (logShown)
    {
        window.frame->LogWindow()->GetFrame()->SetSize(661, 552);
        window.frame->LogWindow()->Show(true);
    }
    AfterSearch(window);
    std::vector<Call>& calls = recording.calls;
    const long objects = window.Objects();
    const CK_SESSION_HANDLE session = window.session;

    // Watches every event: only where the progress window is looked for.
    std::unique_ptr<ProgressWatch> watch = inLoop ? std::make_unique<ProgressWatch>() : nullptr;
    std::vector<double> progressShown, paintAfterSearch;
    int withProgress = 0;
    // The search and its aftermath, timed from its command to the tree painted.
    Samples afterSearch;
    const auto search = [&] {
        if (inLoop)
        {
            watch->Reset();
            const LoopSearch run = window.FindAllInLoop();
            window.frame->LogWindow()->Flush();
            paintAfterSearch.push_back(Between(run.searchEnd, run.painted));
            if (watch->shown)
            {
                ++withProgress;
                progressShown.push_back(Between(run.start, watch->shownAt));
            }
        }
        else
        {
            window.frame->ObjectBrowser().SearchObjects(AllObjects);
            afterSearch.Time([&] { AfterSearch(window); });
        }
    };

    // Each round runs every variant once, one after the other, so that the
    // ratios of one round compare runs made under the same load.
    Rounds main, quietRounds;
    Samples rendered, renderedQuiet, emptying;
    for (int r = 0; r < rounds; ++r)
    {
        main.Run([&] { Replay(*f, session, calls); }, search);
        // The share of logging: the same search with verbose records off;
        // and of the tree: the calls and lines without it.
        rendered.Time([&] {
            ReplayRendered(window.Cryptoki(), session);
            window.frame->LogWindow()->Flush();
        });
        wxLog::SetVerbose(false);
        quietRounds.Add(main.A(r), Timed([&] {
                            window.frame->ObjectBrowser().SearchObjects(AllObjects);
                            window.AwaitTreePaint();
                        }));
        renderedQuiet.Time([&] { ReplayRendered(window.Cryptoki(), session); });
        // The part of a search that empties the tree of the one before; the
        // tree is listed and painted again (untimed) for the next round.
        emptying.Time([&] { window.frame->ObjectBrowser().Clear(); });
        window.frame->ObjectBrowser().SearchObjects(AllObjects);
        window.AwaitTreePaint();
        wxLog::SetVerbose(true);
    }
    const double d = main.WallA().median, dc = main.CpuA().median;
    const double s = main.WallB().median, sc = main.CpuB().median;
    std::printf("%s: %ld objects, %zu module calls (%zu C_GetAttributeValue, %zu of the searches), %d rounds "
                "(medians; processor time of this process in brackets)\n",
                what, objects, calls.size(), recording.CountOf(Fn::Get), calls.size() - recording.CountOf(Fn::Get),
                rounds);
    std::printf("  module calls per object: %.2f (%.2f C_GetAttributeValue)\n", double(calls.size()) / objects,
                double(recording.CountOf(Fn::Get)) / objects);
    std::printf("  direct calls:     %8.3f s [%.3f s]  (%6.1f us per object)\n", d, dc, d * 1e6 / objects);
    std::printf("  Find All Objects: %8.3f s [%.3f s]  (%6.1f us per object), ratio %.2fx [%.2fx]; best "
                "rounds %.3f s / %.3f s = %.2fx\n",
                s, sc, s * 1e6 / objects, s / d, sc / dc, main.WallB().low, main.WallA().low,
                main.WallB().low / main.WallA().low);
    std::printf("  median of the rounds' own ratios: %s wall, %s processor\n", main.WallRatio().Ratio().c_str(),
                main.CpuRatio().Ratio().c_str());
    std::printf("  our own time per object (Find All minus the direct calls): %.1f us [%.1f us]\n",
                (s - d) * 1e6 / objects, (sc - dc) * 1e6 / objects);
    std::printf("  with logging off: %8.3f s [%.3f s]  (%6.1f us per object), ratio %.2fx [%.2fx]; rounds' own "
                "processor ratio %s\n",
                quietRounds.WallB().median, quietRounds.CpuB().median, quietRounds.WallB().median * 1e6 / objects,
                quietRounds.WallB().median / d, quietRounds.CpuB().median / dc, quietRounds.CpuRatio().Ratio().c_str());
    std::printf("  calls and lines without the tree: %.3f s [%.3f s] logged, %.3f s [%.3f s] with logging off\n",
                rendered.Wall(), rendered.Cpu(), renderedQuiet.Wall(), renderedQuiet.Cpu());
    std::printf("  of a search, emptying the tree listed before: %.3f s [%.3f s]\n", emptying.Wall(),
                emptying.Cpu());
    if (inLoop)
    {
        std::printf("  of a search, from its end to the tree painted: %s\n",
                    Spread::Of(paintAfterSearch).Time("ms").c_str());
        std::printf("  progress window shown after %s (%d of %d rounds)\n", Spread::Of(progressShown).Time().c_str(),
                    withProgress, rounds);
    }
    else
    {
        std::printf("  of a search, handing the records to the log window and the event loop's turns until the "
                    "tree%s painted: %.4f s [%.4f s]\n",
                    logShown ? " and the log window are" : " is", afterSearch.Wall(), afterSearch.Cpu());
    }
    std::fflush(stdout);
}

// ---- Clicking Cancel ------------------------------------------------------------------------

// Presses and releases the first pointer button at a point of the screen through
// the X server's test extension, as a user's click arrives: the toolkit gets it
// from the server like any other click. Its own connection, used by one thread.
class PointerClick
{
public:
    PointerClick()
    {
        open = reinterpret_cast<decltype(open)>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
        close = reinterpret_cast<decltype(close)>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(RTLD_DEFAULT, "XFlush"));
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        motion = reinterpret_cast<decltype(motion)>(xtst ? dlsym(xtst, "XTestFakeMotionEvent") : nullptr);
        button = reinterpret_cast<decltype(button)>(xtst ? dlsym(xtst, "XTestFakeButtonEvent") : nullptr);
        if (open && close && flush && motion && button)
            display = open(nullptr);
    }
    ~PointerClick()
    {
        if (display)
            close(display);
    }
    bool IsOk() const { return display != nullptr; }
    void At(int x, int y)
    {
        motion(display, -1, x, y, 0);
        button(display, 1, True, 0);
        button(display, 1, False, 0);
        flush(display);
    }

private:
    Display* (*open)(const char*) = nullptr;
    int (*close)(Display*) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*button)(Display*, unsigned int, Bool, unsigned long) = nullptr;
    Display* display = nullptr;
};

// A user who clicks Cancel `delay` after the search started, or as soon as
// the progress window is on the screen when it comes later. Cancel clicked
// while a module call runs long asks whether to abandon the module; the user
// answers No (the bench's scripted answer) and the search goes on, so the user
// clicks again every `again` seconds for as long as the window stays.
class CancelClicker
{
public:
    CancelClicker(ProgressWatch& watch_, double delay_, double again_) : watch(watch_), delay(delay_), again(again_)
    {
    }
    ~CancelClicker() { Join(); }

    void Start(Clock::time_point searchStart)
    {
        clicks = 0;
        stop = false;
        thread = std::thread([this, searchStart] {
            PointerClick pointer;
            std::this_thread::sleep_until(searchStart + Duration(delay));
            while (!stop && pointer.IsOk())
            {
                if (!(watch.open && watch.cancelX >= 0))
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                const auto now = Clock::now();
                if (clicks == 0)
                    firstClickAt = now;
                lastClickAt = now;
                pointer.At(watch.cancelX, watch.cancelY);
                ++clicks;
                const auto next = now + Duration(again);
                while (!stop && Clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The search has ended: a click not made by now is not made.
    void Join()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> clicks{0};
    Clock::time_point firstClickAt, lastClickAt;

private:
    static Clock::duration Duration(double seconds)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    ProgressWatch& watch;
    double delay, again;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Runs "Find All" inside an event loop on a large token and clicks Cancel.
void MeasureCancel(MainWindow& window, ScriptedPrompts& prompts, double delay, int rounds)
{
    if (!PointerClick().IsOk())
    {
        std::fprintf(stderr, "no X test extension: the pointer cannot be clicked\n");
        return;
    }
    const double again = 0.25;
    ProgressWatch watch;
    CancelClicker clicker(watch, delay, again);
    std::vector<double> shown, painted, clickAt, fromFirst, fromLast, paintAfter, listed, clickCounts, asked;
    int clickedRounds = 0, withWindow = 0;
    for (int r = 0; r < rounds; ++r)
    {
        watch.Reset();
        prompts.yesNoAnswers.assign(1000, false);
        const size_t questionsBefore = prompts.questions.size();
        const LoopSearch search = window.FindAllInLoop([&](Clock::time_point start) { clicker.Start(start); });
        clicker.Join();
        window.frame->LogWindow()->Flush();
        const size_t questions = prompts.questions.size() - questionsBefore;
        prompts.yesNoAnswers.clear();
        if (watch.shown)
        {
            ++withWindow;
            shown.push_back(Between(search.start, watch.shownAt));
            if (watch.painted)
                painted.push_back(Between(search.start, watch.paintedAt));
        }
        listed.push_back(double(window.Objects()));
        paintAfter.push_back(Between(search.searchEnd, search.painted));
        if (clicker.clicks > 0)
        {
            ++clickedRounds;
            clickAt.push_back(Between(search.start, clicker.firstClickAt));
            fromFirst.push_back(Between(clicker.firstClickAt, search.searchEnd));
            fromLast.push_back(Between(clicker.lastClickAt, search.searchEnd));
            clickCounts.push_back(clicker.clicks);
            asked.push_back(double(questions));
        }
        const auto at = [&](bool happened, Clock::time_point when) {
            char text[32] = "never";
            if (happened)
                std::snprintf(text, sizeof(text), "at %.3f s", Between(search.start, when));
            return std::string(text);
        };
        std::printf("  round %d: window shown %s, Cancel first clicked %s (%d clicks, %zu questions), search ended at "
                    "%.3f s, %ld objects listed\n",
                    r + 1, at(watch.shown, watch.shownAt).c_str(), at(clicker.clicks > 0, clicker.firstClickAt).c_str(),
                    clicker.clicks.load(), questions, Between(search.start, search.searchEnd), window.Objects());
        std::fflush(stdout);
    }
    std::printf("Cancel %.1f s after \"Find All\" (or once the progress window is there), again every %.2f s while "
                "the window stays; %d rounds (median (range)):\n",
                delay, again, rounds);
    std::printf("  progress window shown after %s, painted after %s (%d of %d rounds)\n",
                Spread::Of(shown).Time().c_str(), Spread::Of(painted).Time().c_str(), withWindow, rounds);
    std::printf("  Cancel first clicked at %s; from the click to the search's end %s (%d of %d rounds)\n",
                Spread::Of(clickAt).Time().c_str(), Spread::Of(fromFirst).Time("ms").c_str(), clickedRounds, rounds);
    std::printf("  clicks %s, of which answered by \"Abandon the module?\" (No) %s; from the last click to the "
                "search's end %s\n",
                Spread::Of(clickCounts).Count().c_str(), Spread::Of(asked).Count().c_str(),
                Spread::Of(fromLast).Time("ms").c_str());
    std::printf("  objects listed when it ended %s; the tree painted %s after the search's end\n",
                Spread::Of(listed).Count().c_str(), Spread::Of(paintAfter).Time("ms").c_str());
    for (const RecordedMessage& question : prompts.questions)
        if (!question.text.StartsWith("The module has not returned from "))
            std::printf("unexpected question: %s\n", question.text.utf8_string().c_str());
    prompts.questions.clear();
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    ScriptedPrompts::Scope prompts;
    std::string mode = argc > 1 ? argv[1] : "data";
    if (mode == "shown")
    {
        logShown = true;
        mode = "data";
    }

    if (mode == "trust")
    {
        MainWindow window;
        if (!window.Start("/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so", nullptr, false))
            return 1;
        Measure(window, "p11-kit trust module", RoundCount(9), false);
        window.Stop();
        return 0;
    }

    std::vector<long> sizes;
    double cancelDelay = 0.7;
    if (mode == "cancel")
    {
        sizes.push_back(argc > 2 ? std::atol(argv[2]) : 10000);
        if (argc > 3)
            cancelDelay = std::atof(argv[3]);
    }
    else
    {
        for (int i = 2; i < argc; ++i)
            sizes.push_back(std::atol(argv[i]));
    }
    if (sizes.empty())
        sizes = mode == "data" ? std::vector<long>{1000} : std::vector<long>{1000, 10000};

    for (long size : sizes)
    {
        SoftHsmEnv env;
        // Token objects are files: keep them in memory where that is possible.
        std::string shm;
        MainWindow window;
        if (!window.StartOnBenchToken(env, mode != "data", &shm))
            return 1;
        CK_FUNCTION_LIST_PTR f = window.Module();
        Maker maker{f, window.session};
        const auto start = Clock::now();
        if (mode == "data")
        {
            for (long i = 0; i < size; ++i)
                maker.Data(false, true);
        }
        else if (mode == "cancel")
        {
            for (long i = 0; i < size; ++i)
                maker.Data(true, false);
        }
        else
        {
            // A quarter each: certificates with the ID of a public key, the
            // public keys, AES keys and data objects.
            for (long i = 0; i < size / 4; ++i)
            {
                maker.Certificate(static_cast<CK_BYTE>(i), mode != "unlinked");
                maker.PublicKey(static_cast<CK_BYTE>(i));
                maker.Secret();
                maker.Data(true, false);
            }
        }
        std::printf("created %ld objects in %.1f s\n", maker.n, Seconds(start));
        if (mode == "cancel")
            MeasureCancel(window, *prompts, cancelDelay, RoundCount(5));
        else
            Measure(window,
                    mode == "loop"  ? "token objects of mixed classes, \"Find All\" clicked inside an event loop"
                    : mode != "data" ? "token objects of mixed classes"
                    : logShown       ? "private session data objects, logged in, log window shown"
                                     : "private session data objects, logged in",
                    RoundCount(size > 5000 ? 3 : 11), mode == "loop");
        for (const RecordedMessage& message : prompts->messages)
            std::printf("unexpected message: %s\n", message.text.utf8_string().c_str());
        prompts->messages.clear();
        window.Stop();
        if (!shm.empty())
            RemoveTree(shm);
    }
    return 0;
}
