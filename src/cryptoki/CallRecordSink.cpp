#include "cryptoki/CallRecordSink.h"

#include <algorithm>
#include <vector>

namespace {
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
