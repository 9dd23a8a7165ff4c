// Call statistics of the loaded module: per function made through the call
// layer, how often it was called, how often and with which codes it failed,
// and how long its calls took in the module (total and longest). The call layer
// adds one call at a time from whichever thread made it; the figures are
// atomics in a fixed table, so adding allocates nothing and takes no lock.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

// The module functions the call layer makes, in function-list order.
#define KS_CALL_LAYER_FUNCTIONS(X)                                                                   \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetSlotList) X(C_GetSlotInfo) X(C_GetTokenInfo)   \
    X(C_GetMechanismList) X(C_GetMechanismInfo) X(C_InitToken) X(C_InitPIN) X(C_SetPIN)              \
    X(C_OpenSession) X(C_CloseSession) X(C_CloseAllSessions) X(C_GetSessionInfo) X(C_Login)          \
    X(C_Logout) X(C_CreateObject) X(C_DestroyObject) X(C_GetAttributeValue) X(C_SetAttributeValue)   \
    X(C_FindObjectsInit) X(C_FindObjects) X(C_FindObjectsFinal) X(C_EncryptInit) X(C_Encrypt)        \
    X(C_DecryptInit) X(C_Decrypt) X(C_DigestInit) X(C_Digest) X(C_SignInit) X(C_Sign)                \
    X(C_SignUpdate) X(C_SignFinal) X(C_VerifyInit) X(C_Verify) X(C_VerifyUpdate) X(C_VerifyFinal)    \
    X(C_GenerateKey) X(C_GenerateKeyPair) X(C_DeriveKey) X(C_SeedRandom) X(C_GenerateRandom)

enum class CallFunction : unsigned
{
#define KS_CALL_FUNCTION_ENUM(name) name,
    KS_CALL_LAYER_FUNCTIONS(KS_CALL_FUNCTION_ENUM)
#undef KS_CALL_FUNCTION_ENUM
    Count
};

const char* CallFunctionName(CallFunction function);

// One function's figures at one moment.
struct CallFunctionFigures
{
    CallFunction function = CallFunction::Count;
    uint64_t calls = 0;
    uint64_t failures = 0;
    // Failure codes with their counts, most frequent first (equal counts: the
    // code seen first first). Failures beyond the table's room are counted in
    // `failures` only.
    std::vector<std::pair<CK_RV, uint64_t>> failureCodes;
    uint64_t totalNs = 0;
    uint64_t longestNs = 0;

    uint64_t MeanNs() const { return calls == 0 ? 0 : totalNs / calls; }
    // The most frequent failure code's name, or empty without failures.
    wxString MostFrequentFailure() const;
};

class CallStatistics
{
public:
    CallStatistics() = default;
    CallStatistics(const CallStatistics&) = delete;
    CallStatistics& operator=(const CallStatistics&) = delete;

    // One call of `function` that answered rv after `ns` nanoseconds in the module.
    void Add(CallFunction function, CK_RV rv, uint64_t ns) noexcept
    {
        const auto index = static_cast<unsigned>(function);
        if (index >= static_cast<unsigned>(CallFunction::Count))
            return;
        Entry& e = entries[index];
        e.calls.fetch_add(1, std::memory_order_relaxed);
        e.totalNs.fetch_add(ns, std::memory_order_relaxed);
        uint64_t longest = e.longestNs.load(std::memory_order_relaxed);
        while (ns > longest && !e.longestNs.compare_exchange_weak(longest, ns, std::memory_order_relaxed))
        {
        }
        if (rv != CKR_OK)
            AddFailure(e, rv);
    }
    // Back to no calls.
    void Reset() noexcept;
    // The functions called at least once, in function-list order.
    std::vector<CallFunctionFigures> Snapshot() const;

    // The loaded module's statistics. It is never destroyed: a call the module
    // was abandoned in may still end, and count, after everything else is gone.
    static CallStatistics& Module();

private:
    static constexpr int kCodeRoom = 8;
    struct Entry;
    static void AddFailure(Entry& e, CK_RV rv) noexcept;
    struct Entry
    {
        std::atomic<uint64_t> calls{0};
        std::atomic<uint64_t> failures{0};
        std::atomic<uint64_t> totalNs{0};
        std::atomic<uint64_t> longestNs{0};
        // Failure codes in the order first seen; CKR_OK marks a free place.
        std::atomic<CK_RV> codes[kCodeRoom] = {};
        std::atomic<uint64_t> codeCounts[kCodeRoom] = {};
    };
    Entry entries[static_cast<unsigned>(CallFunction::Count)];
};

// The table's columns, in order.
enum class StatisticsColumn
{
    Function,
    Calls,
    Failures,
    MostFrequentFailure,
    Total,
    Mean,
    Longest,
    Count
};

// Header and cell texts as the statistics window shows them.
wxString StatisticsColumnTitle(StatisticsColumn column);
wxString StatisticsCellText(const CallFunctionFigures& row, StatisticsColumn column);
// A duration for people: "850 ns", "12.3 µs", "4.57 ms", "1.234 s".
wxString DurationText(uint64_t ns);
// Sorts rows by a column (times and counts by value, names by text); rows that
// compare equal keep function-list order.
void SortStatistics(std::vector<CallFunctionFigures>& rows, StatisticsColumn column, bool ascending);
// The rows as CSV (RFC 4180, CRLF line ends): a header line, then one line per
// row; times in microseconds with three decimals, every failure code with its
// count in the last column ("CKR_PIN_INCORRECT=2 CKR_DEVICE_ERROR=1").
std::string StatisticsCsv(const std::vector<CallFunctionFigures>& rows);
