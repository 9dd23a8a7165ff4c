#include "cryptoki/CallRecordSink.h"

#include <algorithm>
#include <vector>

namespace {
// A burst is handed on when it holds this much: little enough to stay in the
// processor's nearest caches between module calls.
constexpr size_t kBurstBytes = 32 * 1024;

// Live sinks; used on the GUI thread only, like the call layer.
std::vector<CallRecordSink*>& Sinks()
{
    static std::vector<CallRecordSink*> sinks;
    return sinks;
}
} // namespace

CallRecordSink::CallRecordSink(wxLog* target_) : target(target_)
{
    Sinks().push_back(this);
}

CallRecordSink::~CallRecordSink()
{
    auto& sinks = Sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), this), sinks.end());
}

CallRecordSink* CallRecordSink::For(const wxLog* target)
{
    if (!target)
        return nullptr;
    for (CallRecordSink* sink : Sinks())
        if (sink->target == target)
            return sink;
    return nullptr;
}

void CallRecordSink::WriteCallRecordUtf8(std::string_view text)
{
    WriteCallRecord(wxString::FromUTF8(text.data(), text.size()));
}

void CallRecordSink::StageCallRecordUtf8(std::string_view text, time_t second)
{
    if (!burstEnds.empty() && second != burstSecond)
        SettleCallRecords();
    if (burstEnds.empty())
    {
        burstSecond = second;
        if (burst.capacity() < kBurstBytes)
            burst.reserve(2 * kBurstBytes);
    }
    burst.append(text.data(), text.size());
    burstEnds.push_back(static_cast<uint32_t>(burst.size()));
    if (burst.size() >= kBurstBytes)
        SettleCallRecords();
}

void CallRecordSink::SettleCallRecords()
{
    if (burstEnds.empty())
        return;
    // Taken out first, so that a record written while they are handed on
    // starts a burst of its own after them.
    std::string texts;
    std::vector<uint32_t> ends;
    texts.swap(burst);
    ends.swap(burstEnds);
    size_t begin = 0;
    for (uint32_t end : ends)
    {
        WriteStagedCallRecordUtf8(burstSecond, std::string_view(texts).substr(begin, end - begin));
        begin = end;
    }
    if (burstEnds.empty())
    {
        // The memory is kept for the next burst.
        texts.clear();
        ends.clear();
        burst.swap(texts);
        burstEnds.swap(ends);
    }
}

void CallRecordSink::WriteStagedCallRecordUtf8(time_t, std::string_view text)
{
    WriteCallRecordUtf8(text);
}
