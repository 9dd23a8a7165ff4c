/*
 * Keeps call counts, durations and failure codes for each module function, and turns them into
 * table cells and CSV. Recording uses relaxed atomics without a lock, so a snapshot taken during
 * calls may combine figures from slightly different moments. Snapshot copies the counters into
 * plain rows, and sorting, cell text and CSV work on those rows alone. It also orders each row's
 * failure codes by count, which MostFrequentFailure relies on.
 */
#include "cryptoki/CallStatistics.h"

#include "vocab/Names.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace
{
// The list macro applies the helper to each function, and # turns the name into a string. The
// array is indexed by the CallFunction value, so both must follow the same order.
const char* const kFunctionNames[] = {
#define KS_CALL_FUNCTION_NAME(name) #name,
    KS_CALL_LAYER_FUNCTIONS(KS_CALL_FUNCTION_NAME)
#undef KS_CALL_FUNCTION_NAME
};
// Catches a differing number of entries at compile time, but not a differing order.
static_assert(sizeof kFunctionNames / sizeof kFunctionNames[0] == static_cast<size_t>(CallFunction::Count));

// Static storage, constant-initialized: ready before any module is loaded and
// never destroyed.
CallStatistics theModuleStatistics;

// Integer arithmetic keeps the decimal point independent of the locale, and %03 keeps leading
// zeros: 1234567 ns gives 1234.567 and 1005 ns gives 1.005. The largest 64-bit value needs 22
// characters with its terminator, so 32 suffice.
std::string Microseconds(uint64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, ns / 1000, ns % 1000);
    return text;
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
    {
        // A quote inside a quoted field is written twice, so a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}
} // namespace

const char* CallFunctionName(CallFunction function)
{
    const auto index = static_cast<size_t>(function);
    // Values from Count upwards have no name and give an empty string instead of reading past the
    // array.
    return index < static_cast<size_t>(CallFunction::Count) ? kFunctionNames[index] : "";
}

wxString CallFunctionFigures::MostFrequentFailure() const
{
    return failureCodes.empty() ? wxString() : ReturnCodeText(failureCodes.front().first);
}

CallStatistics& CallStatistics::Module()
{
    return theModuleStatistics;
}

// Finds or claims a place for the code in a small fixed table. Once other codes fill every place,
// a new code raises only the failure total, so the counts per code can add up to less than that
// total. CKR_OK marks a free place, so rv must be a real failure code.
void CallStatistics::AddFailure(Entry& e, CK_RV rv) noexcept
{
    e.failures.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < kCodeRoom; ++i)
    {
        CK_RV code = e.codes[i].load(std::memory_order_relaxed);
        if (code == CKR_OK)
        {
            // A free place: take it, unless another thread just took it (for
            // this code or another one).
            CK_RV expected = CKR_OK;
            // When the exchange fails, expected receives the code the other thread stored. If it
            // is the same code, it is counted in this place; otherwise the search moves on to the
            // next one.
            if (e.codes[i].compare_exchange_strong(expected, rv, std::memory_order_relaxed))
                code = rv;
            else
                code = expected;
        }
        if (code == rv)
        {
            e.codeCounts[i].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

// Clears one counter after another, not all in one step, so a call recorded at the same time may
// keep some of its figures and lose others.
void CallStatistics::Reset() noexcept
{
    for (Entry& e : entries)
    {
        e.calls.store(0, std::memory_order_relaxed);
        e.failures.store(0, std::memory_order_relaxed);
        e.totalNs.store(0, std::memory_order_relaxed);
        e.longestNs.store(0, std::memory_order_relaxed);
        for (int i = 0; i < kCodeRoom; ++i)
        {
            e.codes[i].store(CKR_OK, std::memory_order_relaxed);
            e.codeCounts[i].store(0, std::memory_order_relaxed);
        }
    }
}

std::vector<CallFunctionFigures> CallStatistics::Snapshot() const
{
    std::vector<CallFunctionFigures> rows;
    for (unsigned index = 0; index < static_cast<unsigned>(CallFunction::Count); ++index)
    {
        const Entry& e = entries[index];
        const uint64_t calls = e.calls.load(std::memory_order_relaxed);
        // Functions with no recorded calls get no row.
        if (calls == 0)
            continue;
        CallFunctionFigures row;
        row.function = static_cast<CallFunction>(index);
        row.calls = calls;
        row.failures = e.failures.load(std::memory_order_relaxed);
        row.totalNs = e.totalNs.load(std::memory_order_relaxed);
        row.longestNs = e.longestNs.load(std::memory_order_relaxed);
        for (int i = 0; i < kCodeRoom; ++i)
        {
            const CK_RV code = e.codes[i].load(std::memory_order_relaxed);
            const uint64_t count = e.codeCounts[i].load(std::memory_order_relaxed);
            // A code can be visible with a count of 0 when another thread has claimed the place
            // but not yet counted; it is left out of this snapshot.
            if (code != CKR_OK && count != 0)
                row.failureCodes.emplace_back(code, count);
        }
        // The most frequent code goes to the front. Codes with equal counts keep the order of
        // their places.
        std::stable_sort(row.failureCodes.begin(), row.failureCodes.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        rows.push_back(std::move(row));
    }
    return rows;
}

wxString StatisticsColumnTitle(StatisticsColumn column)
{
    switch (column)
    {
    case StatisticsColumn::Function: return "Function";
    case StatisticsColumn::Calls: return "Calls";
    case StatisticsColumn::Failures: return "Failures";
    case StatisticsColumn::MostFrequentFailure: return "Most frequent failure";
    case StatisticsColumn::Total: return "Total";
    case StatisticsColumn::Mean: return "Mean";
    case StatisticsColumn::Longest: return "Longest";
    case StatisticsColumn::Count: break;
    }
    return wxString();
}

wxString DurationText(uint64_t ns)
{
    if (ns < 1000)
        return wxString::Format("%llu ns", static_cast<unsigned long long>(ns));
    if (ns < 1000000)
        return wxString::Format(L"%.1f \u00b5s", ns / 1e3);
    if (ns < 1000000000)
        return wxString::Format("%.2f ms", ns / 1e6);
    return wxString::Format("%.3f s", ns / 1e9);
}

wxString StatisticsCellText(const CallFunctionFigures& row, StatisticsColumn column)
{
    switch (column)
    {
    case StatisticsColumn::Function: return CallFunctionName(row.function);
    case StatisticsColumn::Calls: return wxString::Format("%llu", static_cast<unsigned long long>(row.calls));
    case StatisticsColumn::Failures: return wxString::Format("%llu", static_cast<unsigned long long>(row.failures));
    case StatisticsColumn::MostFrequentFailure: return row.MostFrequentFailure();
    case StatisticsColumn::Total: return DurationText(row.totalNs);
    case StatisticsColumn::Mean: return DurationText(row.MeanNs());
    case StatisticsColumn::Longest: return DurationText(row.longestNs);
    case StatisticsColumn::Count: break;
    }
    return wxString();
}

// Sorts in two passes, where the second is stable and uses strict comparisons in both directions.
// Rows with equal keys therefore stay in function-list order even when descending.
void SortStatistics(std::vector<CallFunctionFigures>& rows, StatisticsColumn column, bool ascending)
{
    // Function-list order first, so that equal keys keep it.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.function < b.function; });
    const auto key = [column](const CallFunctionFigures& r) -> uint64_t {
        switch (column)
        {
        case StatisticsColumn::Calls: return r.calls;
        case StatisticsColumn::Failures: return r.failures;
        case StatisticsColumn::Total: return r.totalNs;
        case StatisticsColumn::Mean: return r.MeanNs();
        case StatisticsColumn::Longest: return r.longestNs;
        default: return 0;
        }
    };
    const bool byText = column == StatisticsColumn::Function || column == StatisticsColumn::MostFrequentFailure;
    std::stable_sort(rows.begin(), rows.end(), [&](const CallFunctionFigures& a, const CallFunctionFigures& b) {
        if (byText)
        {
            // Text columns compare the text shown, so Function sorts by name and not by
            // enumeration value. A row without failures has an empty text and comes first when
            // ascending.
            const int order = StatisticsCellText(a, column).Cmp(StatisticsCellText(b, column));
            return ascending ? order < 0 : order > 0;
        }
        return ascending ? key(a) < key(b) : key(a) > key(b);
    });
}

// Durations are written in microseconds throughout, unlike the changing units of DurationText, so
// a column can be compared or summed as numbers.
std::string StatisticsCsv(const std::vector<CallFunctionFigures>& rows)
{
    std::string csv = "Function,Calls,Failures,Most frequent failure,Total (us),Mean (us),Longest (us),"
                      "Failure codes\r\n";
    for (const CallFunctionFigures& row : rows)
    {
        std::string codes;
        // All codes of a row share one field as code=count pairs separated by spaces, most
        // frequent first when the rows come from Snapshot.
        for (const auto& [code, count] : row.failureCodes)
        {
            if (!codes.empty())
                codes += ' ';
            codes += ReturnCodeText(code).utf8_string() + "=" + std::to_string(count);
        }
        csv += CsvField(CallFunctionName(row.function));
        csv += ',' + std::to_string(row.calls);
        csv += ',' + std::to_string(row.failures);
        csv += ',' + CsvField(row.MostFrequentFailure().utf8_string());
        csv += ',' + Microseconds(row.totalNs);
        csv += ',' + Microseconds(row.MeanNs());
        csv += ',' + Microseconds(row.longestNs);
        csv += ',' + CsvField(codes);
        csv += "\r\n";
    }
    return csv;
}
