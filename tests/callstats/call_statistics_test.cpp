// Call statistics: what the call layer counts and times through a real module
// (SoftHSM2 behind the test module, its failures real and injected), from two
// threads at once; the statistics window's table as the user reads it, its
// sorting, Reset and CSV file; Show Durations in the transcript.
#include "gui/FrameFixture.h"
#include "core/LoadedModule.h"
#include "core/LogCapture.h"
#include "core/SoftHsmEnv.h"
#include "cryptoki/CallStatistics.h"
#include "cryptoki/CryptokiObject.h"
#include "cryptoki/ModuleThread.h"
#include "common/Ids.h"
#include "ui/CallStatisticsWindow.h"
#include "ui/MyLogWindow.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/ffile.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>

namespace
{
const char kUserPin[] = "1234";

CK_UTF8CHAR_PTR Utf(const char* text)
{
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text));
}

const CallFunctionFigures* Row(const std::vector<CallFunctionFigures>& rows, CallFunction function)
{
    for (const CallFunctionFigures& row : rows)
        if (row.function == function)
            return &row;
    return nullptr;
}

// The table's cells as the user reads them, row by row, tab-separated.
std::vector<std::string> TableText(wxListCtrl* table)
{
    std::vector<std::string> lines;
    for (long r = 0; r < table->GetItemCount(); ++r)
    {
        std::string line;
        for (int c = 0; c < table->GetColumnCount(); ++c)
            line += (c ? "\t" : "") + table->GetItemText(r, c).utf8_string();
        lines.push_back(line);
    }
    return lines;
}

std::string Column(wxListCtrl* table, int column)
{
    std::string text;
    for (long r = 0; r < table->GetItemCount(); ++r)
        text += table->GetItemText(r, column).utf8_string() + " ";
    return text;
}

void ClickHeader(wxListCtrl* table, int column)
{
    wxListEvent event(wxEVT_LIST_COL_CLICK, table->GetId());
    event.SetEventObject(table);
    event.m_col = column;
    table->ProcessWindowEvent(event);
}

void Press(wxButton* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

std::string ReadFile(const wxString& path)
{
    std::string bytes;
    wxFFile file(path, "rb");
    if (file.IsOpened())
    {
        bytes.resize(static_cast<size_t>(file.Length()));
        file.Read(bytes.data(), bytes.size());
    }
    return bytes;
}

// A duration as the window and the transcript write it.
const char* const kDuration = R"((\d+ ns|\d+\.\d µs|\d+\.\d{2} ms|\d+\.\d{3} s))";

} // namespace

// ---------------------------------------------------------------------------
// Counting and timing through a real module.

TEST(CallStatisticsCounts, RealModuleFailuresAndInjectedFaults)
{
    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    std::string output;
    ASSERT_TRUE(env.InitToken("Stats", "12345678", kUserPin, &slot, &output)) << output;
    TestModule tm;
    ASSERT_TRUE(tm.IsLoaded()) << tm.Error();
    CCryptoki ck;
    ck.SetFunctionList(tm.List());
    CallStatistics& stats = CallStatistics::Module();
    stats.Reset();
    LogCapture log;   // logging on, as in the program

    ASSERT_EQ(ck.C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ck.C_GetSlotList(CK_TRUE, nullptr, &count);
    ck.C_GetSlotList(CK_TRUE, nullptr, &count);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(ck.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // SoftHSM2's own answers to a wrong PIN, then the right one.
    EXPECT_EQ(ck.C_Login(session, CKU_USER, Utf("0000"), 4), CKR_PIN_INCORRECT);
    EXPECT_EQ(ck.C_Login(session, CKU_USER, Utf("9999"), 4), CKR_PIN_INCORRECT);
    EXPECT_EQ(ck.C_Login(session, CKU_USER, Utf(kUserPin), 4), CKR_OK);
    // Injected failures of two kinds: the more frequent one leads.
    CK_TOKEN_INFO token;
    tm.fail("C_GetTokenInfo", CKR_TOKEN_NOT_PRESENT);
    ck.C_GetTokenInfo(slot, &token);
    tm.fail("C_GetTokenInfo", CKR_DEVICE_ERROR);
    for (int i = 0; i < 3; ++i)
        ck.C_GetTokenInfo(slot, &token);
    tm.fail("C_GetTokenInfo", CKR_OK);
    EXPECT_EQ(ck.C_GetTokenInfo(slot, &token), CKR_OK);
    // A slow call: the module waits 60 ms before it answers.
    tm.delay("C_GetInfo", 0.06);
    CK_INFO info;
    EXPECT_EQ(ck.C_GetInfo(&info), CKR_OK);
    tm.delay("C_GetInfo", 0);
    EXPECT_EQ(ck.C_GetInfo(&info), CKR_OK);
    // An entry the module left empty is answered by the layer: no module call.
    tm.setEmpty("C_SeedRandom", 1);
    CK_BYTE seed[4] = {};
    EXPECT_EQ(ck.C_SeedRandom(session, seed, sizeof seed), CKR_FUNCTION_NOT_SUPPORTED);
    // Calls with logging off count too.
    {
        wxLogNull quiet;
        wxLog::SetVerbose(false);
        ck.C_GetSlotList(CK_TRUE, nullptr, &count);
        wxLog::SetVerbose(true);
    }

    const auto rows = stats.Snapshot();
    std::map<std::string, std::pair<uint64_t, uint64_t>> counts;
    for (const auto& row : rows)
        counts[CallFunctionName(row.function)] = {row.calls, row.failures};
    const std::map<std::string, std::pair<uint64_t, uint64_t>> expected = {
        {"C_Initialize", {1, 0}}, {"C_GetInfo", {2, 0}},      {"C_GetSlotList", {3, 0}},
        {"C_GetTokenInfo", {5, 4}}, {"C_OpenSession", {1, 0}}, {"C_Login", {3, 2}},
    };
    EXPECT_EQ(counts, expected);

    const CallFunctionFigures* login = Row(rows, CallFunction::C_Login);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->MostFrequentFailure(), "CKR_PIN_INCORRECT");
    const CallFunctionFigures* tokenInfo = Row(rows, CallFunction::C_GetTokenInfo);
    ASSERT_NE(tokenInfo, nullptr);
    EXPECT_EQ(tokenInfo->MostFrequentFailure(), "CKR_DEVICE_ERROR");
    const std::vector<std::pair<CK_RV, uint64_t>> codes = {{CKR_DEVICE_ERROR, 3}, {CKR_TOKEN_NOT_PRESENT, 1}};
    EXPECT_EQ(tokenInfo->failureCodes, codes);

    // The slow call is the longest, and the time is the module's, not the log's.
    const CallFunctionFigures* getInfo = Row(rows, CallFunction::C_GetInfo);
    ASSERT_NE(getInfo, nullptr);
    EXPECT_GE(getInfo->longestNs, 60000000u);
    EXPECT_LT(getInfo->longestNs, 2000000000u);
    EXPECT_GE(getInfo->totalNs, getInfo->longestNs);
    EXPECT_EQ(getInfo->MeanNs(), getInfo->totalNs / 2);
    for (const auto& row : rows)
    {
        EXPECT_GT(row.totalNs, 0u) << CallFunctionName(row.function);
        EXPECT_LE(row.longestNs, row.totalNs) << CallFunctionName(row.function);
    }

    stats.Reset();
    EXPECT_TRUE(stats.Snapshot().empty());
    tm.List()->C_Finalize(nullptr);
}

namespace
{
std::atomic<unsigned> stubCalls{0};
CK_RV StubGetInfo(CK_INFO_PTR)
{
    // Every fourth call fails.
    return stubCalls.fetch_add(1) % 4 == 3 ? CKR_DEVICE_ERROR : CKR_OK;
}
} // namespace

// The window's thread hands its calls to the module's thread while another
// thread (the slot-event monitor's place) calls directly: every call counts once.
TEST(CallStatisticsCounts, CallsFromTwoThreadsAtOnce)
{
    CK_FUNCTION_LIST module{};
    module.C_GetInfo = StubGetInfo;
    CCryptoki ck;
    ck.SetFunctionList(&module);
    ModuleThread thread;
    ck.SetModuleThread(&thread);
    CallStatistics& stats = CallStatistics::Module();
    stats.Reset();
    stubCalls = 0;
    wxLogNull quiet;

    constexpr int kEach = 4000;
    std::thread other([&] {
        CK_INFO info;
        for (int i = 0; i < kEach; ++i)
            ck.C_GetInfo(&info);
    });
    CK_INFO info;
    for (int i = 0; i < kEach; ++i)
        ck.C_GetInfo(&info);
    other.join();
    // Read while nothing else runs; a reset then empties the table.
    const auto rows = stats.Snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].calls, 2u * kEach);
    EXPECT_EQ(rows[0].failures, 2u * kEach / 4);
    ASSERT_EQ(rows[0].failureCodes.size(), 1u);
    EXPECT_EQ(rows[0].failureCodes[0], std::make_pair(CK_RV(CKR_DEVICE_ERROR), uint64_t(2 * kEach / 4)));
    ck.SetModuleThread(nullptr);
    stats.Reset();
}

// ---------------------------------------------------------------------------
// The window on fixed figures: texts, sorting, CSV.

class CallStatisticsWindowTest : public FrameTest
{
};

TEST_F(CallStatisticsWindowTest, TableSortingAndCsvOfFixedFigures)
{
    CallStatistics stats;
    stats.Add(CallFunction::C_Login, CKR_PIN_INCORRECT, 2000000);     // 2 ms
    stats.Add(CallFunction::C_Login, CKR_PIN_INCORRECT, 1000000);
    stats.Add(CallFunction::C_Login, CKR_PIN_LOCKED, 400);
    stats.Add(CallFunction::C_Login, CKR_OK, 1500000);
    stats.Add(CallFunction::C_GetAttributeValue, CKR_OK, 2500);
    stats.Add(CallFunction::C_GetAttributeValue, CKR_OK, 3500);
    stats.Add(CallFunction::C_GetAttributeValue, CKR_ATTRIBUTE_SENSITIVE, 1200);
    stats.Add(CallFunction::C_GenerateKeyPair, CKR_OK, 1234567890);   // 1.23 s
    auto* window = new CallStatisticsWindow(frame, stats);
    window->Present();
    wxListCtrl* table = window->Table();

    std::vector<std::string> headers;
    for (int c = 0; c < table->GetColumnCount(); ++c)
    {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        table->GetColumn(c, item);
        headers.push_back(item.GetText().utf8_string());
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Function", "Calls", "Failures", "Most frequent failure", "Total",
                                                 "Mean", "Longest"}));
    // At first the largest total leads.
    const std::vector<std::string> byTotal = {
        "C_GenerateKeyPair\t1\t0\t\t1.235 s\t1.235 s\t1.235 s",
        "C_Login\t4\t3\tCKR_PIN_INCORRECT\t4.50 ms\t1.13 ms\t2.00 ms",
        "C_GetAttributeValue\t3\t1\tCKR_ATTRIBUTE_SENSITIVE\t7.2 µs\t2.4 µs\t3.5 µs",
    };
    EXPECT_EQ(TableText(table), byTotal);

    // Each header sorts; a second click turns the order round.
    struct Case
    {
        int column;
        const char* order;
    } cases[] = {
        {0, "C_GenerateKeyPair C_GetAttributeValue C_Login "},
        {0, "C_Login C_GetAttributeValue C_GenerateKeyPair "},
        {1, "C_Login C_GetAttributeValue C_GenerateKeyPair "},
        {1, "C_GenerateKeyPair C_GetAttributeValue C_Login "},
        {2, "C_Login C_GetAttributeValue C_GenerateKeyPair "},
        {3, "C_GenerateKeyPair C_GetAttributeValue C_Login "},
        {5, "C_GenerateKeyPair C_Login C_GetAttributeValue "},
        {5, "C_GetAttributeValue C_Login C_GenerateKeyPair "},
        {6, "C_GenerateKeyPair C_Login C_GetAttributeValue "},
    };
    for (const Case& c : cases)
    {
        ClickHeader(table, c.column);
        EXPECT_EQ(Column(table, 0), c.order) << "column " << c.column;
    }

    // The CSV file holds the rows in the table's order, times in microseconds.
    const wxString path = wxString(configDir) + "/stats.csv";
    prompts().fileAnswers.push_back({true, path});
    Press(window->SaveButton());
    ASSERT_EQ(prompts().fileRequests.size(), 1u);
    EXPECT_TRUE(prompts().fileRequests[0].style & wxFD_SAVE);
    EXPECT_EQ(ReadFile(path),
              "Function,Calls,Failures,Most frequent failure,Total (us),Mean (us),Longest (us),Failure codes\r\n"
              "C_GenerateKeyPair,1,0,,1234567.890,1234567.890,1234567.890,\r\n"
              "C_Login,4,3,CKR_PIN_INCORRECT,4500.400,1125.100,2000.000,CKR_PIN_INCORRECT=2 CKR_PIN_LOCKED=1\r\n"
              "C_GetAttributeValue,3,1,CKR_ATTRIBUTE_SENSITIVE,7.200,2.400,3.500,CKR_ATTRIBUTE_SENSITIVE=1\r\n");

    // Reset empties the table and the figures.
    Press(window->ResetButton());
    EXPECT_EQ(table->GetItemCount(), 0);
    EXPECT_TRUE(stats.Snapshot().empty());
    window->Destroy();
}

// ---------------------------------------------------------------------------
// The window and Show Durations in the program, on the test module.

TEST_F(CallStatisticsWindowTest, LogMenuWindowFollowsTheModuleAndDurationsInTheTranscript)
{
    SoftHsmEnv env;
    CK_SLOT_ID slot = 0;
    std::string output;
    ASSERT_TRUE(env.InitToken("Stats", "12345678", kUserPin, &slot, &output)) << output;
    TestModule tm;
    ASSERT_TRUE(tm.IsLoaded());

    // The LOG menu's items, durations off at start.
    wxMenu* logMenu = frame->GetMenuBar()->GetMenu(frame->GetMenuBar()->FindMenu("LOG"));
    ASSERT_NE(logMenu, nullptr);
    std::vector<std::string> items;
    for (wxMenuItem* item : logMenu->GetMenuItems())
        items.push_back(item->GetItemLabelText().utf8_string());
    EXPECT_EQ(items, (std::vector<std::string>{"Log Window", "Call Statistics", "Show Durations"}));
    EXPECT_FALSE(logMenu->FindItem(ID_SHOW_DURATIONS)->IsChecked());

    // Figures from before the module was loaded are gone once it is.
    CallStatistics::Module().Add(CallFunction::C_Sign, CKR_OK, 10);
    Menu(ID_DISABLE_WAIT_THREAD);
    LoadAndInitialize(TestModulePath());
    // C_SeedRandom, which the program never calls on its own: two injected
    // failures, then SoftHSM2's own answer to a session that does not exist.
    CK_BYTE seed[2] = {};
    tm.fail("C_SeedRandom", CKR_DEVICE_ERROR);
    Cryptoki().C_SeedRandom(0x7777, seed, 2);
    Cryptoki().C_SeedRandom(0x7777, seed, 2);
    tm.fail("C_SeedRandom", CKR_OK);

    Menu(ID_CALL_STATISTICS);
    CallStatisticsWindow& window = frame->CallStatisticsView();
    EXPECT_TRUE(window.IsShown());
    const std::vector<std::string> lines = TableText(window.Table());
    std::map<std::string, std::string> byFunction;
    for (const std::string& line : lines)
        byFunction[line.substr(0, line.find('\t'))] = line;
    EXPECT_EQ(byFunction.count("C_Sign"), 0u);
    const std::regex initialize(std::string("C_Initialize\t1\t0\t\t") + kDuration + "\t" + kDuration + "\t" + kDuration);
    EXPECT_TRUE(std::regex_match(byFunction["C_Initialize"], initialize)) << byFunction["C_Initialize"];
    const std::regex failed(std::string("C_SeedRandom\t2\t2\tCKR_DEVICE_ERROR\t") + kDuration + "\t.*");
    EXPECT_TRUE(std::regex_match(byFunction["C_SeedRandom"], failed)) << byFunction["C_SeedRandom"];

    // While shown, the table follows new calls.
    EXPECT_EQ(Cryptoki().C_SeedRandom(0x7777, seed, 2), CKR_SESSION_HANDLE_INVALID);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string row;
    while (std::chrono::steady_clock::now() < until)
    {
        wxTheApp->Yield(true);
        for (const std::string& line : TableText(window.Table()))
            if (line.rfind("C_SeedRandom\t", 0) == 0)
                row = line;
        if (row.rfind("C_SeedRandom\t3\t3\t", 0) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(row.substr(0, row.find("CKR_") + 16), "C_SeedRandom\t3\t3\tCKR_DEVICE_ERROR");

    // The log window's button opens the same window.
    window.Hide();
    wxButton* button = frame->LogWindow()->StatisticsButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), "Call Statistics");
    Press(button);
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(window.IsShown());

    // Show Durations: the end record line gains the module call's duration;
    // off, the records are as always. A call the module never sees has none.
    struct Step
    {
        bool durations;
        double delay;
        std::string end;   // expected end record, as a pattern
    } steps[] = {
        {false, 0, "C_GetInfo returned No error\n"},
        {true, 0, std::string("C_GetInfo returned No error \\(") + kDuration + "\\)\n"},
        {true, 0.03, R"(C_GetInfo returned No error \((\d{2,}\.\d{2} ms)\)\n)"},
        {false, 0, "C_GetInfo returned No error\n"},
    };
    for (const Step& step : steps)
    {
        if (logMenu->FindItem(ID_SHOW_DURATIONS)->IsChecked() != step.durations)
            Menu(ID_SHOW_DURATIONS);
        tm.delay("C_GetInfo", step.delay);
        log->Clear();
        CK_INFO info;
        EXPECT_EQ(Cryptoki().C_GetInfo(&info), CKR_OK);
        const auto records = log->Records();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_TRUE(std::regex_match(records[2].utf8_string(), std::regex(step.end)))
            << step.durations << " " << records[2].utf8_string();
        if (step.delay > 0)
        {
            // The duration shown is at least the module's wait.
            const std::string text = records[2].utf8_string();
            const double ms = std::stod(text.substr(text.find('(') + 1));
            EXPECT_GE(ms, 30.0);
        }
    }
    tm.delay("C_GetInfo", 0);
    Menu(ID_SHOW_DURATIONS);
    ASSERT_TRUE(CCryptoki::ShowDurations());
    log->Clear();
    CK_ULONG count = 0;
    Cryptoki().C_GetSlotList(CK_TRUE, nullptr, &count);
    CK_SLOT_INFO slotInfo;
    Cryptoki().C_GetSlotInfo(slot, &slotInfo);
    tm.setEmpty("C_SeedRandom", 1);
    Cryptoki().C_SeedRandom(1, seed, 2);
    tm.setEmpty("C_SeedRandom", 0);
    const auto records = log->Records();
    ASSERT_EQ(records.size(), 7u);
    EXPECT_TRUE(std::regex_match(records[1].utf8_string(),
                                 std::regex(R"(C_GetSlotList succeded\. \d+ slots returned \()" +
                                            std::string(kDuration) + "\\)\n")))
        << records[1];
    EXPECT_TRUE(std::regex_match(records[4].utf8_string(),
                                 std::regex(std::string(R"(C_GetSlotInfo succeded \()") + kDuration + "\\)\n")))
        << records[4];
    EXPECT_EQ(records[6], "C_SeedRandom returned CKR_FUNCTION_NOT_SUPPORTED\n");
    Menu(ID_SHOW_DURATIONS);
    EXPECT_FALSE(CCryptoki::ShowDurations());

    // Unloading the module ends its figures.
    Menu(ID_UNLOAD);
    window.Refresh();
    EXPECT_EQ(window.Table()->GetItemCount(), 0);
}
