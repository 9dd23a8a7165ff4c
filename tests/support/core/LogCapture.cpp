/*
 * Swaps itself in as the active wxLog target and keeps the text of info-level records behind a
 * mutex, dropping other levels. Readers get copies, so a result stays valid after later records or
 * a clear. Captures that nest must end in reverse order, since each restores the target it found.
 */
#include "core/LogCapture.h"

#include <cstdio>

LogCapture::LogCapture()
    : m_previousVerbose(wxLog::GetVerbose()), m_previousLevel(wxLog::GetLogLevel())
{
    m_previous = wxLog::SetActiveTarget(this);
    wxLog::SetVerbose(true);
    wxLog::SetLogLevel(wxLOG_Max);
}

LogCapture::~LogCapture()
{
    wxLog::SetActiveTarget(m_previous);
    wxLog::SetVerbose(m_previousVerbose);
    wxLog::SetLogLevel(m_previousLevel);
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    if (level != wxLOG_Info)
        return;
    wxMutexLocker guard(m_lock);
    m_records.push_back(msg);
}

std::vector<wxString> LogCapture::Records() const
{
    wxMutexLocker guard(m_lock);
    return m_records;
}

wxString LogCapture::Transcript() const
{
    wxMutexLocker guard(m_lock);
    wxString all;
    for (const wxString& r : m_records)
        all << r << "\n";
    return all;
}

void LogCapture::Clear()
{
    wxMutexLocker guard(m_lock);
    m_records.clear();
}

wxString PointerText(const void* pointer)
{
    char text[32];
    // Padded to sixteen digits: 0x1234 becomes 0x0000000000001234.
    std::snprintf(text, sizeof text, "0x%016llX", reinterpret_cast<unsigned long long>(pointer));
    return wxString::FromAscii(text);
}

wxString HexText(unsigned long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%.8lX", value);
    return wxString::FromAscii(text);
}

wxString DecText(unsigned long value)
{
    char text[32];
    // The cast makes large values negative: the largest unsigned long prints as -1.
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    return wxString::FromAscii(text);
}
