// Times "Refresh List" of the slot tree in the real main window, with logging on
// and the log window receiving every record, against the same module calls made
// directly through the function list. SoftHSM2 with two initialized tokens.
// Run under a display: xvfb-run -a build/bench/bench_slot_refresh [rounds]
#include "core/SoftHsmEnv.h"
#include "cryptoki/CryptokiObject.h"
#include "gui/TestApp.h"
#include "common/Ids.h"
#include "module/ModuleHost.h"
#include "sessions/SessionCommands.h"
#include "slots/SlotCommands.h"
#include "common/FrameServices.h"
#include "ui/MyFrame.h"
#include "ui/MyLogWindow.h"
#include "ui/Settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/treectrl.h>

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The module calls one refresh makes; returns their number.
long DirectRefresh(CK_FUNCTION_LIST_PTR f)
{
    long calls = 0;
    CK_ULONG count = 0;
    f->C_GetSlotList(CK_FALSE, nullptr, &count), ++calls;
    std::vector<CK_SLOT_ID> slots(count);
    f->C_GetSlotList(CK_FALSE, slots.data(), &count), ++calls;
    for (CK_SLOT_ID slot : slots)
    {
        CK_SLOT_INFO info;
        f->C_GetSlotInfo(slot, &info), ++calls;
        if (!(info.flags & CKF_TOKEN_PRESENT))
            continue;
        CK_TOKEN_INFO token;
        if (f->C_GetTokenInfo(slot, &token) != CKR_OK && ++calls)
            continue;
        ++calls;
        CK_ULONG n = 0;
        f->C_GetMechanismList(slot, nullptr, &n), ++calls;
        std::vector<CK_MECHANISM_TYPE> types(n);
        f->C_GetMechanismList(slot, types.data(), &n), ++calls;
        for (CK_MECHANISM_TYPE type : types)
        {
            CK_MECHANISM_INFO mechanism;
            f->C_GetMechanismInfo(slot, type, &mechanism), ++calls;
        }
    }
    return calls;
}

} // namespace

int main(int argc, char** argv)
{
    TestAppSession app(argc, argv);
    if (!app.IsOk())
        return 2;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;

    SoftHsmEnv env;
    std::string output;
    if (!env.InitToken("first", "12345678", "1234", nullptr, &output) ||
        !env.InitToken("second", "12345678", "1234", nullptr, &output))
    {
        std::fprintf(stderr, "token: %s\n", output.c_str());
        return 1;
    }
    const std::string configDir = MakeTempDir("keystead-bench");
    setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    auto config = OpenSettings();
    auto* frame = new MyFrame(nullptr, wxID_ANY, "bench", config.get());
    frame->GetMenuBar()->Check(ID_DISABLE_WAIT_THREAD, true);
    frame->Module().Load(SoftHsmEnv::ModulePath());
    frame->Module().Initialize(nullptr);
    if (!frame->Module().IsInitialized())
    {
        std::fprintf(stderr, "could not initialize SoftHSM2\n");
        return 1;
    }
    CK_FUNCTION_LIST_PTR f = frame->Module().Cryptoki().GetFunctionList();

    long callsPerRefresh = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        callsPerRefresh = DirectRefresh(f);
    const double direct = Seconds(start);

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        frame->Slots().RefreshSlotTree();
    frame->LogWindow()->Flush();
    const double refresh = Seconds(start);

    wxLog::SetVerbose(false);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        frame->Slots().RefreshSlotTree();
    const double quiet = Seconds(start);
    wxLog::SetVerbose(true);

    std::printf("slot tree refresh on SoftHSM2 (%zu slots, %ld module calls each), %d rounds\n",
                frame->Slots().Tree()->GetChildrenCount(frame->Slots().Root(), false), callsPerRefresh, rounds);
    std::printf("direct calls: %.3f ms per refresh (%.2f us per call)\n", direct * 1e3 / rounds,
                direct * 1e6 / rounds / callsPerRefresh);
    std::printf("Refresh List: %.3f ms per refresh, ratio %.2fx\n", refresh * 1e3 / rounds, refresh / direct);
    std::printf("Refresh List with verbose logging off: %.3f ms per refresh, ratio %.2fx\n", quiet * 1e3 / rounds,
                quiet / direct);

    delete frame;
    config.reset();
    RemoveTree(configDir);
    return 0;
}
