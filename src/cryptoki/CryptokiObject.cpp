/*
 * Wraps the PKCS#11 functions of a loaded module so that calls can be logged, timed and counted on
 * their way through. A C_ method asks IsLogging once, writes a start record with the arguments,
 * makes the call through KS_CALL and then writes output and end records. KS_CALL takes the address
 * of the calling thread's duration slot before RunCall gets the call, and EndCall fills that slot
 * and the statistics when the module answers. Several calls can also travel as one group:
 * StartGroup hands a GroupRun to the module's thread, whose records collect in GroupRecords until
 * the caller's thread passes them to the log through SettleGroup. IsLogging must run before a
 * record is emitted outside a group, because it also looks up where the records of this thread go.
 */
#include "cryptoki/CryptokiObject.h"

#include "cryptoki/CallRecordSink.h"
#include "cryptoki/CallStatistics.h"
#include "vocab/HexText.h"
#include "vocab/Names.h"
#include "vocab/Utf8Text.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
// The records of a group's calls, made on the module's thread and handed to
// the log by the caller's thread in the order made. Once closed (the group
// ended or was abandoned) later records are dropped.
class GroupRecords
{
public:
    // Called on the module's thread through Record::EmitText while a group runs. The time is taken
    // by the caller when the record is made, so a record handed over much later still carries the
    // second it belongs to.
    void Add(std::string_view text, time_t second)
    {
        std::lock_guard<std::mutex> guard(lock);
        // After an abandoned group has been settled for good, its call may still return and try to
        // record; such a late record must not turn up in the log behind newer ones.
        if (closed)
            return;
        texts.append(text.data(), text.size());
        // Stores the offset where this record ends, not its length. Adding "ab" and then "cde"
        // leaves texts "abcde" and the ends 2 and 5.
        ends.push_back({texts.size(), second});
    }

    // Hands the records made so far to emit(text, second) in order, then
    // forgets them (keeping the memory for the next group); `close`: no more
    // are taken after them.
    template <class Emit>
    void Settle(Emit emit, bool close)
    {
        // The lock is held while emit runs, so the module's thread waits in Add meanwhile. The
        // mutex is not recursive: emit must not add to or settle the same GroupRecords.
        std::lock_guard<std::mutex> guard(lock);
        size_t begin = 0;
        // A record begins where the one before it ended: with the ends 2 and 5 the pieces are
        // substr(0, 2) and substr(2, 3). The view given to emit points into texts and is valid
        // during that call only.
        for (const auto& [end, second] : ends)
        {
            emit(std::string_view(texts).substr(begin, end - begin), second);
            begin = end;
        }
        texts.clear();
        ends.clear();
        // Settling with close false leaves an already closed object closed; Reopen alone makes it
        // take records again.
        closed = closed || close;
    }

    // Ready for another group.
    void Reopen()
    {
        // Needed before a spare run is used again, because FinishGroup left it closed and Add
        // would drop the records of the new group.
        std::lock_guard<std::mutex> guard(lock);
        texts.clear();
        ends.clear();
        closed = false;
    }

private:
    // Guards the three fields below, which the module's thread and the caller's thread both use.
    std::mutex lock;
    // The records of the group one after the other without separators; `ends` tells where they
    // part.
    std::string texts;
    // Per record, the offset just past its last byte in `texts` and the second it was made. The
    // offsets never decrease, which Settle relies on.
    std::vector<std::pair<size_t, time_t>> ends;
    bool closed = false;
};


} // namespace

// A group on its way: shared by the caller and the module's thread.
struct GroupRun
{
    // The calls to run. FinishGroup drops it when the group has ended, so a spare run does not
    // keep the caller's group and what it holds alive.
    std::shared_ptr<CallGroup> group;
    // The object the group makes its calls through. It gets the function list of the CCryptoki
    // that starts the group, but no module thread is set on it here, as the group is already on
    // that thread.
    CCryptoki direct;
    GroupRecords records;
    // The caller's IsLogging answer at the start of the group; IsLogging returns it on the
    // module's thread, so logging does not change halfway through a group.
    bool logging = false;
    // Whether the module's thread was already given up before this group started. FinishGroup
    // compares it with the state afterwards, to report an abandonment once and not again for later
    // groups.
    bool wasAbandoned = false;
    CK_RV rv = CKR_OK;   // when run without a module thread
};

namespace
{
// The group this thread runs (the module's thread, inside a group).
thread_local GroupRun* runningHere = nullptr;
// The group the caller's thread waits for.
GroupRun* waitedFor = nullptr;

// One log record under construction, as UTF-8: the form the log window keeps,
// so a record reaches it without conversion. Pieces are copied straight into a
// buffer of the thread that lives from record to record (a record made while
// another is open gets one of its own), and numbers are written without
// printf-style formatting: this layer sits on every module call.
class Record
{
public:
    // Starts a record with its first piece of text. The string's size serves as the room of the
    // buffer, not as the length of the record: that is m_p - m_begin, and bytes beyond m_p may be
    // left from an earlier record.
    explicit Record(const char* head)
    {
        Shared& shared = TheShared();
        if (!shared.busy)
        {
            // Claims the thread's buffer until the destructor runs. A second Record made meanwhile
            // on this thread sees the mark and writes to m_own, so the two do not overwrite each
            // other.
            shared.busy = true;
            m_buffer = &shared.text;
        }
        else
            m_buffer = &m_own;
        if (m_buffer->size() < kStartSize)
            m_buffer->resize(kStartSize);
        m_begin = m_p = m_buffer->data();
        m_end = m_begin + m_buffer->size();
        *this << head;
    }

    // Does not emit anything: a record that was not given to Emit or EmitEnd is simply lost. Only
    // the Record that claimed the shared buffer may release it, which the comparison with m_own
    // tells.
    ~Record()
    {
        if (m_buffer != &m_own)
        {
            Shared& shared = TheShared();
            shared.busy = false;
            // A record of unusual size does not keep its memory.
            if (shared.text.size() > kKeptSize)
                std::string().swap(shared.text);
        }
    }

    // A copy would share the buffer and the write position with the original, or point into the
    // original's m_own, and both would release the shared buffer.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Takes literals and other zero-terminated text; the pointer must not be null, since strlen
    // reads it.
    Record& operator<<(const char* text)
    {
        Put(text, std::strlen(text));
        return *this;
    }

    Record& operator<<(std::string_view text)
    {
        Put(text.data(), text.size());
        return *this;
    }

    // Text as UTF-8; a code unit that is not a Unicode scalar value gives
    // U+FFFD, as the log window would keep it.
    Record& operator<<(const wxString& text)
    {
        const size_t length = text.length();
        // UTF-8 needs at most four bytes for a code unit, so this is room for the worst case. It
        // must come first because PutUtf8 writes straight to m_p without going through Put.
        Reserve(4 * length);
        m_p = PutUtf8(text.wc_str(), length, m_p);
        return *this;
    }

    // "0x%.8X": at least eight upper-case digits, all digits of a wider value.
    Record& Hex(CK_ULONG v)
    {
        // Room for "0x" and two digits per byte of the value: 10 characters for a four-byte
        // CK_ULONG, 18 for an eight-byte one. The digits are written from the end backwards, so
        // 0x1A comes out as "0x0000001A" and a nine-digit value keeps all nine.
        char buffer[2 + 2 * sizeof(CK_ULONG)];
        char* const end = buffer + sizeof buffer;
        char* p = end;
        int count = 0;
        do
        {
            *--p = HexDigitChar(v);
            v >>= 4;
            ++count;
        } while (v != 0 || count < 8);
        *--p = 'x';
        *--p = '0';
        Put(p, static_cast<size_t>(end - p));
        return *this;
    }

    // "%d": the value as a signed number of its full width (all ones is -1).
    Record& Dec(CK_ULONG v)
    {
        const long long signedValue = static_cast<long long>(v);
        // The value is negated as an unsigned number, since negating the smallest signed value
        // would overflow. The do loop below runs at least once, so zero gives "0".
        unsigned long long magnitude = signedValue < 0 ? 0ULL - static_cast<unsigned long long>(signedValue)
                                                       : static_cast<unsigned long long>(signedValue);
        // A 64-bit value takes at most 19 digits and a sign, which fits in 24 characters without a
        // check.
        char buffer[24];
        char* const end = buffer + sizeof buffer;
        char* p = end;
        do
        {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (signedValue < 0)
            *--p = '-';
        Put(p, static_cast<size_t>(end - p));
        return *this;
    }

    // "%.2d" (zero-filled) or "%2d" (blank-filled) of a byte.
    Record& Byte(CK_BYTE v, char fill = 0)
    {
        // Adds one fill character in front of a single digit. A minor version of 5 gives "05" with
        // fill '0', " 5" with a blank and "5" without fill; 40 stays "40" in all three cases.
        if (fill != 0 && v < 10)
            Put(&fill, 1);
        return Dec(v);
    }

    // "0x%p": "0x" and the pointer as 16 upper-case hexadecimal digits, zero-filled.
    Record& Ptr(const void* pointer)
    {
        auto v = reinterpret_cast<unsigned long long>(pointer);
        // The 18 characters are set by index below, past Put and its room check, so the room has
        // to be made here.
        Reserve(18);
        m_p[0] = '0';
        m_p[1] = 'x';
        for (int i = 17; i >= 2; --i, v >>= 4)
            m_p[i] = HexDigitChar(v);
        m_p += 18;
        return *this;
    }

    // A module's fixed-width text field decoded as UTF-8 from its full width; bytes
    // that are not well-formed UTF-8 give an empty text. Trimming removes trailing blanks.
    Record& Field(const CK_UTF8CHAR* field, size_t width, bool trim)
    {
        // Such fields have no terminating zero; PKCS#11 pads them with blanks to their full width.
        // "ABC" in a field of 32 leaves width 3, and a field of blanks alone leaves 0. Without
        // trimming the padding goes into the record.
        if (trim)
            while (width > 0 && field[width - 1] == ' ')
                --width;
        const char* bytes = reinterpret_cast<const char*>(field);
        // The check covers the whole width that is left, so one malformed byte leaves out the
        // entire field; the label before it still stands in the record.
        if (IsStrictUtf8(bytes, width))
            Put(bytes, width);
        return *this;
    }

    // The view points into the buffer of this record, so whoever receives it must use or copy it
    // before the record is changed or destroyed.
    void Emit() const { EmitText(std::string_view(m_begin, static_cast<size_t>(m_p - m_begin))); }
    // Emits the record as the end record of a call (see EmitEndText).
    void EmitEnd() const { EmitEndText(std::string_view(m_begin, static_cast<size_t>(m_p - m_begin))); }

    // Where the records of the current module call go: the log target's
    // sink, looked up once per call by IsLogging; null for a target that takes
    // records through the toolkit's log.
    struct Target
    {
        // Valid from the IsLogging call at the start of a module call until the next one on this
        // thread; null leads EmitAt to wxLog.
        CallRecordSink* sink = nullptr;
        // True when there is a sink and the thread is the main one; it selects staging with a time
        // over writing at once.
        bool guiThread = false;
    };
    // One target per thread, so a thread that logs does not change where the records of another
    // go. The reference lets IsLogging fill in the same object that EmitAt reads.
    static Target& CallTarget()
    {
        thread_local Target target;
        return target;
    }

    // Logs one finished record at verbose level.
    static void EmitText(std::string_view text)
    {
        // Inside a group the module's thread does not touch the log at all: the record is stored
        // with its time, and the caller's thread emits it in SettleGroup.
        if (GroupRun* group = runningHere)
        {
            group->records.Add(text, time(nullptr));
            return;
        }
        EmitAt(text, time(nullptr));
    }

    // Logs a record made at `second` (now, or inside a group).
    static void EmitAt(std::string_view text, time_t second)
    {
        const Target& target = CallTarget();
        // The main thread stages its records together with their second, while other threads write
        // theirs directly and the second is not passed on. Either way the text stays UTF-8.
        if (CallRecordSink* sink = target.sink)
        {
            if (target.guiThread)
                sink->StageCallRecordUtf8(text, second);
            else
                sink->WriteCallRecordUtf8(text);
            return;
        }
        // For a log target that is no CallRecordSink the text is converted and goes the usual way
        // of the toolkit; `second` is not handed over here.
        wxLog::OnLog(wxLOG_Info, wxString::FromUTF8(text.data(), text.size()),
                     wxLogRecordInfo(__FILE__, __LINE__, "CCryptoki", wxLOG_COMPONENT));
    }

    // Logs a call's end record; with durations shown, the module call's
    // duration is appended to its line.
    static void EmitEndText(std::string_view text);

private:
    // Size of a new buffer; a longer record makes Reserve enlarge it.
    static constexpr size_t kStartSize = 512;
    // A shared buffer that grew beyond 64 KB is given back when its record ends. The next record
    // finds an empty string and starts at kStartSize again.
    static constexpr size_t kKeptSize = 64 * 1024;

    struct Shared
    {
        std::string text;   // its size is the room of the buffer
        bool busy = false;
    };
    // Made on a thread's first record and kept for the thread's life, so later records of ordinary
    // size allocate nothing.
    static Shared& TheShared()
    {
        thread_local Shared shared;
        return shared;
    }

    // Room for `bytes` more.
    void Reserve(size_t bytes)
    {
        if (static_cast<size_t>(m_end - m_p) >= bytes)
            return;
        // Enlarging may move the text, so the position is kept as an offset and all three pointers
        // are set anew. The size at least doubles: with 500 of 512 bytes used, 100 more give 1024,
        // while 2000 more give 2500.
        const size_t used = static_cast<size_t>(m_p - m_begin);
        m_buffer->resize(std::max(2 * m_buffer->size(), used + bytes));
        m_begin = m_buffer->data();
        m_p = m_begin + used;
        m_end = m_begin + m_buffer->size();
    }

    // The source must not lie in this record's own buffer, because Reserve may move that buffer
    // before the bytes are copied.
    void Put(const char* bytes, size_t size)
    {
        Reserve(size);
        std::memcpy(m_p, bytes, size);
        m_p += size;
    }

    // Used when the thread's shared buffer is taken; otherwise it stays empty and allocates
    // nothing.
    std::string m_own;
    // Points to m_own or to the shared text; the pointers below point into its characters and hold
    // until Reserve enlarges it.
    std::string* m_buffer = nullptr;
    char* m_begin = nullptr;
    char* m_p = nullptr;
    char* m_end = nullptr;
};

// Process-wide switch, set by SetShowDurations and read for each end record. No other data depends
// on it, so relaxed access is enough.
std::atomic<bool> showDurations{false};

// How long the last module call of this thread took, in nanoseconds; -1 when
// its last call did not reach the module. The thread that runs the call (the
// module's thread for the window's calls) writes it before the call returns
// to the caller.
std::atomic<int64_t>& LastCallDuration()
{
    // Atomic because the thread that runs the call may store into the slot of another thread, and
    // an abandoned call may do so while the owner is reading. -1 stands until the first call has
    // answered.
    thread_local std::atomic<int64_t> duration{-1};
    return duration;
}

// Before a call that reaches the module: where its duration goes.
std::atomic<int64_t>* StartCall()
{
    // KS_CALL evaluates this while it builds its lambda, on the calling thread. Asked for inside
    // the lambda, it would be the slot of the module's thread, and the caller's end record would
    // not find the duration.
    return &LastCallDuration();
}

// After the module answered: the call counts in the statistics, and its
// duration is kept for its end record.
void EndCall(CallFunction function, CK_RV rv, std::chrono::steady_clock::time_point start,
             std::atomic<int64_t>* duration)
{
    // steady_clock does not go back when the system time is set, so the difference is the real
    // time spent in the module, without any wait for the module's thread.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // Keeps a stored duration at 0 or more, as a negative one means that the module was not
    // reached.
    const int64_t count = std::max<int64_t>(ns.count(), 0);
    CallStatistics::Module().Add(function, rv, static_cast<uint64_t>(count));
    duration->store(count, std::memory_order_relaxed);
}

// A call whose function-list entry is empty: it does not reach the module.
CK_RV NotCalled()
{
    // Without this the end record would show the duration of an earlier call. The statistics are
    // not touched either, since EndCall is not reached.
    LastCallDuration().store(-1, std::memory_order_relaxed);
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Defined outside the class because it needs showDurations and LastCallDuration, which are
// declared after it. It must run on the thread that made the call and before that thread's next
// one, as it reads that thread's slot.
void Record::EmitEndText(std::string_view text)
{
    if (!showDurations.load(std::memory_order_relaxed))
    {
        EmitText(text);
        return;
    }
    const int64_t ns = LastCallDuration().load(std::memory_order_relaxed);
    if (ns < 0)
    {
        EmitText(text);
        return;
    }
    // The duration goes before a closing line end, so it stays on the line of the record: "C_Login
    // returned CKR_OK\n" after 12300 ns becomes "C_Login returned CKR_OK (12.3 µs)\n". An empty
    // text has no last character to look at, hence the first test.
    const bool lineEnd = !text.empty() && text.back() == '\n';
    std::string line(text.substr(0, text.size() - (lineEnd ? 1 : 0)));
    line += " (";
    line += DurationText(static_cast<uint64_t>(ns)).utf8_string();
    line += ")";
    if (lineEnd)
        line += '\n';
    EmitText(line);
}

// ReturnCodeText of the last code seen, in UTF-8: nearly every call ends with
// the same code, and the name lookup costs more than the rest of the end record.
std::string_view CachedReturnCodeText(CK_RV rv)
{
    // Needed because lastRv starts as CKR_OK: without it a first call that ends with CKR_OK would
    // match and get the empty lastText. The view returned points into lastText and holds until
    // this thread asks for another code.
    thread_local bool valid = false;
    thread_local CK_RV lastRv = CKR_OK;
    thread_local std::string lastText;
    if (!valid || rv != lastRv)
    {
        // Return-code texts are ASCII names or hexadecimal numbers.
        lastText = ReturnCodeText(rv).utf8_string();
        lastRv = rv;
        valid = true;
    }
    return lastText;
}

// "<name> returned %s\n". The record of the last name and code is kept whole:
// most calls in a row are of one function ending with one code. name is a
// literal: the same address always holds the same name.
void EmitReturned(const char* name, CK_RV rv)
{
    // Starts as null, which no literal equals, so the first call builds the text and no separate
    // valid flag is needed. The names are compared by address: a name in a buffer that is reused
    // for other text would bring back the wrong record.
    thread_local const char* lastName = nullptr;
    thread_local CK_RV lastRv = CKR_OK;
    thread_local std::string lastText;
    if (name != lastName || rv != lastRv)
    {
        lastText.assign(name);
        lastText += " returned ";
        lastText += CachedReturnCodeText(rv);
        lastText += '\n';
        lastName = name;
        lastRv = rv;
    }
    // The duration is added to a copy in EmitEndText, so the kept text stays as it is for the next
    // call.
    Record::EmitEndText(lastText);
}

// "<name> succeded\n" on CKR_OK, else "<name> returned %s\n"
void EmitSucceededOrReturned(const char* name, CK_RV rv)
{
    // Success has a wording of its own here, used by the functions that end through this helper;
    // the others say "returned" for CKR_OK as well.
    if (rv == CKR_OK)
    {
        Record r(name);
        r << " succeded\n";
        r.EmitEnd();
    }
    else
        EmitReturned(name, rv);
}

// Either "Mechanism = <name>" or "pMechanism = NULL".
void AppendMechanism(Record& r, const CK_MECHANISM* pMechanism)
{
    // Only the mechanism's type is shown, not its parameter. A null pointer is legal input to the
    // logging and gets its own text, so the record is complete even when the module will refuse
    // the call.
    if (pMechanism != nullptr)
    {
        std::string other;
        r << "Mechanism = " << MechanismNameUtf8(pMechanism->mechanism, other);
    }
    else
        r << "pMechanism = NULL";
}

// Appends the names of the known bits, each followed by a blank, in the order tested here; no bits
// set leaves the text unchanged.
void AppendSlotFlags(wxString& text, CK_FLAGS flags)
{
    if (flags & CKF_HW_SLOT)
        text.append("CKF_HW_SLOT ");
    if (flags & CKF_REMOVABLE_DEVICE)
        text.append("CKF_REMOVABLE_DEVICE ");
    if (flags & CKF_TOKEN_PRESENT)
        text.append("CKF_TOKEN_PRESENT ");
    // What remains after the named bits are masked out is shown as a number, so no set bit is
    // lost: for 0x9 the text is "CKF_TOKEN_PRESENT " followed by the number for 0x8.
    const CK_FLAGS rest = flags & ~(CKF_HW_SLOT | CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
    if (rest != 0)
        text.append(Hex8(rest));
}

// Works like AppendSlotFlags, but marks the bits it has no name for as unknown. The value 0x6
// gives "CKF_SERIAL_SESSION CKF_RW_SESSION " with a blank at the end.
void AppendSessionFlags(wxString& text, CK_FLAGS flags)
{
    if (flags & CKF_SERIAL_SESSION)
        text.append("CKF_SERIAL_SESSION ");
    if (flags & CKF_RW_SESSION)
        text.append("CKF_RW_SESSION ");
    const CK_FLAGS rest = flags & ~(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    if (rest != 0)
        text.append("Unknown (").append(Hex8(rest)).append(")");
}

// A state is one value and not a set of bits, hence a switch; a state outside the five known ones
// is shown as a number.
void AppendSessionState(wxString& text, CK_STATE state)
{
    switch (state)
    {
    case CKS_RO_PUBLIC_SESSION: text.append("CKS_RO_PUBLIC_SESSION"); break;
    case CKS_RO_USER_FUNCTIONS: text.append("CKS_RO_USER_FUNCTIONS"); break;
    case CKS_RW_PUBLIC_SESSION: text.append("CKS_RW_PUBLIC_SESSION"); break;
    case CKS_RW_USER_FUNCTIONS: text.append("CKS_RW_USER_FUNCTIONS"); break;
    case CKS_RW_SO_FUNCTIONS: text.append("CKS_RW_SO_FUNCTIONS"); break;
    default: text.append("Unknown (").append(Hex8(state)).append(")"); break;
    }
}

// Pairs a single flag bit with the text that stands for it.
struct FlagName
{
    CK_FLAGS bit;
    const char* name;
};

// The order of the table is the order in the output. Each name brings its own leading blank, so
// names can be appended without separators. MechanismFlagsText and C_GetMechanismInfo both walk
// this table, so an entry added here shows up in both.
const FlagName kMechanismFlags[] = {
    {0x1, " CKF_HW"},
    {0x100, " CKF_ENCRYPT"},
    {0x200, " CKF_DECRYPT"},
    {0x400, " CKF_DIGEST"},
    {0x800, " CKF_SIGN"},
    {0x1000, " CKF_SIGN_RECOVER"},
    {0x2000, " CKF_VERIFY"},
    {0x4000, " CKF_VERIFY_RECOVER"},
    {0x8000, " CKF_GENERATE"},
    {0x10000, " CKF_GENERATE_KEY_PAIR"},
    {0x20000, " CKF_WRAP"},
    {0x40000, " CKF_UNWRAP"},
    {0x80000, " CKF_DERIVE"},
    {0x100000, " CKF_EC_F_P"},
    {0x200000, " CKF_EC_F_2M"},
    {0x400000, " CKF_EC_ECPARAMETERS"},
    {0x800000, " CKF_EC_NAMEDCURVE"},
    {0x1000000, " CKF_EC_UNCOMPRESS"},
    {0x2000000, " CKF_EC_COMPRESS"},
    {0x80000000, " CKF_EXTENSION"},
};

// 0x101 gives " CKF_HW CKF_ENCRYPT". Bits that are not in the table are left out without a trace,
// so a value made up of such bits alone appends nothing, unlike 0, which gives " 0".
void AppendMechanismFlags(wxString& text, CK_FLAGS flags)
{
    if (flags == 0)
    {
        text.append(" 0");
        return;
    }
    for (const FlagName& f : kMechanismFlags)
        if (flags & f.bit)
            text.append(f.name);
}

// Turns the user type of a login into text; a type without a case here is shown as a number.
void AppendUserType(wxString& text, CK_USER_TYPE userType)
{
    switch (userType)
    {
    case CKU_USER: text.append("CK_USER"); break;
    case CKU_SO: text.append("CK_SO"); break;
    case CKU_CONTEXT_SPECIFIC: text.append("CKU_CONTEXT_SPECIFIC"); break;
    default: text.append("unknown user(").append(Hex8(userType)).append(")"); break;
    }
}

} // namespace

// Makes the wording of the log available outside the unnamed namespace; C_GetSlotInfo uses it for
// its own record too.
wxString SlotFlagsText(CK_FLAGS flags)
{
    wxString text;
    AppendSlotFlags(text, flags);
    return text;
}

// The same text that C_GetSessionInfo puts into its record; no flags give an empty string.
wxString SessionFlagsText(CK_FLAGS flags)
{
    wxString text;
    AppendSessionFlags(text, flags);
    return text;
}

// The same text that C_GetSessionInfo puts into its record; it is never empty, since unknown
// states get a text too.
wxString SessionStateText(CK_STATE state)
{
    wxString text;
    AppendSessionState(text, state);
    return text;
}

// The result begins with a blank when there is a name or a 0 to show, as it is meant to follow a
// label such as "Flags =".
wxString MechanismFlagsText(CK_FLAGS flags)
{
    wxString text;
    AppendMechanismFlags(text, flags);
    return text;
}

// The same text that C_Login puts into its start record.
wxString UserTypeText(CK_USER_TYPE userType)
{
    wxString text;
    AppendUserType(text, userType);
    return text;
}

// Takes the place of the end record for a call that did not come back. IsLogging is asked anew
// because it also sets the target this record goes to.
void CCryptoki::RecordAbandoned(const char* function)
{
    if (!IsLogging())
        return;
    Record r(function);
    r << " abandoned: the module did not return and was given up; it stays in memory until Keystead exits\n";
    r.Emit();
}

// True only on the thread that is inside InvokeGroup, and only while the group's Run is going on;
// the caller waiting for the group gets false.
bool CCryptoki::InGroup()
{
    return runningHere != nullptr;
}

namespace {
// Runs on the module's thread as the job that StartGroup handed over; `job` is the GroupRun given
// to StartJob.
CK_RV InvokeGroup(void* job)
{
    GroupRun& run = *static_cast<GroupRun*>(job);
    // From here on IsLogging and Record::EmitText on this thread work with the run: its logging
    // decision applies and its records collect the texts. It is cleared after Run, so that later
    // calls on this thread do not write into a run that has ended.
    runningHere = &run;
    const CK_RV rv = run.group->Run(run.direct);
    runningHere = nullptr;
    return rv;
}

// Hands the group's records made so far to the log, in order.
void SettleGroup(GroupRun& run, bool close)
{
    // Must come before the target is used, since IsLogging refreshes it for this thread. The
    // answer may differ from run.logging when logging was switched off meanwhile; the records are
    // then still taken out, but dropped.
    const bool logging = CCryptoki::IsLogging();
    const Record::Target& target = Record::CallTarget();
    if (logging && target.sink && target.guiThread)
    {
        // Made together already: straight to the sink, after what it holds.
        CallRecordSink* sink = target.sink;
        // Records staged before the group began go out first; otherwise the group's records,
        // written directly, would overtake them.
        sink->SettleCallRecords();
        run.records.Settle([sink](std::string_view text, time_t second) { sink->WriteCallRecordAtUtf8(second, text); },
                           close);
        return;
    }
    // The way for other threads, for targets without a sink and for logging switched off. Settle
    // runs in any case, so that the records are forgotten and, with close, later ones are refused.
    run.records.Settle(
        [logging](std::string_view text, time_t second) {
            if (logging)
                Record::EmitAt(text, second);
        },
        close);
}

// Groups that ended, kept with their memory for the next ones (the caller's
// thread only).
std::vector<std::shared_ptr<GroupRun>>& SpareRuns()
{
    // Used without a lock, which is why it belongs to one thread. FinishGroup adds a run only
    // while fewer than two are kept.
    static std::vector<std::shared_ptr<GroupRun>> spares;
    return spares;
}
} // namespace

// Runs a group and waits for it. A caller with something to do in between calls StartGroup and
// FinishGroup itself.
CK_RV CCryptoki::RunGroup(const char* name, const std::shared_ptr<CallGroup>& group)
{
    return FinishGroup(StartGroup(name, group));
}

// Starts a group and returns the run that FinishGroup must be given. With a module thread it
// returns without waiting for the group's result; without one the group has already run when it
// returns.
std::shared_ptr<GroupRun> CCryptoki::StartGroup(const char* name, const std::shared_ptr<CallGroup>& group)
{
    // Without a module thread the group runs right here. runningHere stays unset, so its records
    // go straight to the log, and the result waits in run->rv for FinishGroup.
    if (m_thread == nullptr)
    {
        auto run = std::make_shared<GroupRun>();
        run->direct.SetFunctionList(m_functionList);
        run->rv = group->Run(run->direct);
        return run;
    }
    // A spare group that nobody holds any more is used again.
    std::shared_ptr<GroupRun> run;
    // A use count of 1 means that the list is the only holder: neither a caller nor the module's
    // thread can still touch the run. A run in use has a higher count and is passed over.
    for (std::shared_ptr<GroupRun>& spare : SpareRuns())
        if (spare.use_count() == 1)
        {
            run = spare;
            run->records.Reopen();
            break;
        }
    if (!run)
        run = std::make_shared<GroupRun>();
    // All fields are set before StartJob, because from then on the module's thread reads them.
    run->group = group;
    run->direct.SetFunctionList(m_functionList);
    run->rv = CKR_OK;
    run->logging = IsLogging();
    run->wasAbandoned = m_thread->Abandoned();
    m_thread->StartJob(name, run, &InvokeGroup);
    return run;
}

// Waits for the group, hands its remaining records to the log and returns its result. It must be
// called once for each started group, with the same run.
CK_RV CCryptoki::FinishGroup(const std::shared_ptr<GroupRun>& run)
{
    if (m_thread == nullptr)
        return run->rv;
    // Lets SettleRunningGroup find the run while FinishJob waits. It is a plain pointer that owns
    // nothing, so it is cleared as soon as the wait is over.
    waitedFor = run.get();
    const CK_RV rv = m_thread->FinishJob();
    waitedFor = nullptr;
    // Closing matters for an abandoned group: its call may return later, and what it records then
    // is dropped. It also comes before RecordAbandoned, so that the group's own records stand
    // ahead of that message.
    SettleGroup(*run, true);
    // True only when the thread was given up during this very group; one abandoned earlier has
    // been reported already.
    if (!run->wasAbandoned && m_thread->Abandoned())
    {
        RecordAbandoned(m_thread->Function());
        // It stays with the module's thread until that call returns, and goes then.
        auto& spares = SpareRuns();
        // The run may be a spare taken up again and so still be in the list. Once it is out, the
        // module's thread is its last holder after the caller lets go.
        spares.erase(std::remove(spares.begin(), spares.end(), run), spares.end());
        return rv;
    }
    // Ended: the module's thread holds it no more.
    run->group.reset();
    auto& spares = SpareRuns();
    // A run that came from the list is still in it. Adding it twice would keep its use count above
    // 1, and StartGroup would never take it again.
    if (spares.size() < 2 && std::find(spares.begin(), spares.end(), run) == spares.end())
        spares.push_back(run);
    return rv;
}

// For use while FinishGroup waits, on that same thread: the records made so far reach the log
// before the group ends. The run stays open, so the group goes on recording; with no group waited
// for nothing happens.
void CCryptoki::SettleRunningGroup()
{
    if (waitedFor)
        SettleGroup(*waitedFor, false);
}

// Takes effect with the next end record, including that of a call already under way, as
// EmitEndText reads the switch when it writes.
void CCryptoki::SetShowDurations(bool on)
{
    showDurations.store(on, std::memory_order_relaxed);
}

// Reports the switch alone; a call that did not reach the module has no duration to show even when
// this is true.
bool CCryptoki::ShowDurations()
{
    return showDurations.load(std::memory_order_relaxed);
}

// Besides answering, it prepares the target for the records of the coming call, so it has to be
// called on the thread that will emit them. A false answer leaves the target as it was, which does
// no harm while no record follows.
bool CCryptoki::IsLogging()
{
    // A group's calls log as the caller that handed the group over decided.
    if (GroupRun* group = runningHere)
        return group->logging;
    // What wxLog::IsLevelEnabled answers for the records' empty component: the
    // level of that component is the global one. Asked directly, without the
    // lock and table lookup of the component levels, on every module call.
    if (!(wxLog::GetVerbose() && wxLog::IsEnabled() && wxLOG_Info <= wxLog::GetLogLevel()))
        return false;
    // Every record of the call is emitted after this, with the same target.
    Record::Target& target = Record::CallTarget();
    // Looked up again for each logged call, because the active log target can be changed between
    // calls.
    target.sink = CallRecordSink::For(wxLog::GetActiveTarget());
    target.guiThread = target.sink != nullptr && wxThread::IsMain();
    return true;
}

// Calls a function-list entry; an entry the module left empty (or no list at
// all) is not called and answers CKR_FUNCTION_NOT_SUPPORTED.
// The call runs on the module's thread when one is set (see ModuleThread):
// the function and its arguments are taken by value here, so that the
// module's thread reads nothing of this frame.
// The module call alone is timed, on the thread that makes it, and counted in
// the module's call statistics.
#define KS_CALL(name, ...)                                                                      \
    ((m_functionList != nullptr && m_functionList->name != nullptr)                            \
         ? RunCall(#name,                                                                      \
                   [=, function = m_functionList->name, duration = StartCall()]() {             \
                       const auto start = std::chrono::steady_clock::now();                    \
                       const CK_RV rv = function(__VA_ARGS__);                                  \
                       EndCall(CallFunction::name, rv, start, duration);                        \
                       return rv;                                                              \
                   })                                                                          \
         : NotCalled())

// The pattern of the C_ functions below: `log` is asked once and kept, so a start record always
// gets its end record even if logging is switched during the call. The start record is emitted
// before the module is entered, so a call that hangs has still left it. The module's code is
// returned to the caller whether or not anything is logged.
CK_RV CCryptoki::C_Initialize(CK_VOID_PTR pInitArgs)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_Initialize(");
        r.Ptr(pInitArgs) << ")";
        // A null pInitArgs is allowed by the standard and simply has no mutex line.
        if (pInitArgs != nullptr)
        {
            // The system's record and the standard's begin alike with CreateMutex.
            const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
            r << (args->CreateMutex != nullptr ? "\n\tmutex functions = builtin"
                                               : "\n\tmutex functions = NULL");
        }
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Initialize, pInitArgs);
    if (log)
        EmitReturned("C_Initialize", rv);
    return rv;
}

// Logged and called like C_Initialize; pReserved is shown as an address and passed on unchanged.
CK_RV CCryptoki::C_Finalize(CK_VOID_PTR pReserved)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_Finalize(");
        r.Ptr(pReserved) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Finalize, pReserved);
    if (log)
        EmitReturned("C_Finalize", rv);
    return rv;
}

// Asks the module for its own description. The record of the contents stands between the start and
// the end record.
CK_RV CCryptoki::C_GetInfo(CK_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GetInfo(");
        r.Ptr(pInfo) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetInfo, pInfo);
    if (log)
    {
        // The structure is read only after success, since a failed call need not have filled it
        // in; a null pointer has nothing to show.
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r("Output :\n\tManifacturer : ");
            // The text fields keep their blank padding here, unlike those of C_GetTokenInfo.
            r.Field(pInfo->manufacturerID, sizeof pInfo->manufacturerID, false)
                << "\n\tDescription : ";
            r.Field(pInfo->libraryDescription, sizeof pInfo->libraryDescription, false)
                << "\n\tCryptoki version = ";
            // The major number is written as it is and the minor one with two digits, so version
            // 2.5 reads "2.05" and 2.40 reads "2.40".
            r.Byte(pInfo->cryptokiVersion.major) << ".";
            r.Byte(pInfo->cryptokiVersion.minor, '0') << "\n\tLibrary version = ";
            r.Byte(pInfo->libraryVersion.major) << ".";
            r.Byte(pInfo->libraryVersion.minor, '0');
            r.Emit();
        }
        EmitReturned("C_GetInfo", rv);
    }
    return rv;
}

// The count goes in and out: before the call it is the room in pSlotList, afterwards the number of
// slots. A null pSlotList asks for the number alone.
CK_RV CCryptoki::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                               CK_ULONG_PTR pulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GetSlotList(");
        r << (tokenPresent ? "TRUE" : "FALSE") << ", ";
        r.Ptr(pSlotList) << ", ";
        r.Ptr(pulCount);
        // Read before the call, because the module overwrites it; a null pointer leaves the
        // parenthesis out.
        if (pulCount != nullptr)
        {
            r << " (";
            r.Dec(*pulCount) << ")";
        }
        r << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetSlotList, tokenPresent, pSlotList, pulCount);
    if (log)
    {
        if (rv == CKR_OK && pulCount != nullptr)
        {
            // This is the end record itself, with the count in it, so it goes through EmitEnd to
            // get the duration. Three slots give "C_GetSlotList succeded. 3 slots returned".
            Record r("C_GetSlotList succeded. ");
            r.Dec(*pulCount) << " slots returned\n";
            r.EmitEnd();
        }
        else
            EmitReturned("C_GetSlotList", rv);
    }
    return rv;
}

// Slot IDs are written as decimal numbers here and in the functions below, while session and
// object handles are hexadecimal.
CK_RV CCryptoki::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GetSlotInfo( ");
        r.Dec(slotID) << ", ";
        r.Ptr(pInfo) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetSlotInfo, slotID, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r("Slot Information :\n\tID = ");
            r.Dec(slotID) << "\n\tManufacturer = ";
            r.Field(pInfo->manufacturerID, sizeof pInfo->manufacturerID, false)
                << "\n\tHardware Version = ";
            r.Byte(pInfo->hardwareVersion.major) << ".";
            r.Byte(pInfo->hardwareVersion.minor, '0') << "\n\tFirmware Version = ";
            r.Byte(pInfo->firmwareVersion.major) << ".";
            // The minor firmware number is filled with a blank and the hardware one with a zero:
            // 1.5 reads "1. 5" for the firmware and "1.05" for the hardware.
            r.Byte(pInfo->firmwareVersion.minor, ' ') << "\n\tFlags = ";
            r << SlotFlagsText(pInfo->flags);
            r.Emit();
        }
        EmitSucceededOrReturned("C_GetSlotInfo", rv);
    }
    return rv;
}

// Writes the whole token description as one record, so no other record can stand between its
// lines.
CK_RV CCryptoki::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GetTokenInfo(");
        r.Dec(slotID) << ", ";
        r.Ptr(pInfo) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetTokenInfo, slotID, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            const CK_TOKEN_INFO& t = *pInfo;
            Record r("Token Information :\n\tLabel = ");
            // The four text fields are trimmed here, so the fixed-width padding does not reach the
            // log.
            r.Field(t.label, sizeof t.label, true) << "\n\tManufacturer = ";
            r.Field(t.manufacturerID, sizeof t.manufacturerID, true) << "\n\tModel = ";
            r.Field(t.model, sizeof t.model, true) << "\n\tSerial = ";
            r.Field(t.serialNumber, sizeof t.serialNumber, true) << "\n\tFlags = "
                                                                 << TokenFlagsText(t.flags);
            r << "\n\tMax sessions count = ";
            r.Dec(t.ulMaxSessionCount) << "\n\tSessions count = ";
            r.Dec(t.ulSessionCount) << "\n\tMax RW sessions count = ";
            r.Dec(t.ulMaxRwSessionCount) << "\n\tRW sessions count = ";
            r.Dec(t.ulRwSessionCount) << "\n\tMax PIN Length = ";
            r.Dec(t.ulMaxPinLen) << "\n\tMin PIN Length = ";
            r.Dec(t.ulMinPinLen);
            // The four sizes share one layout, so they are listed once and written by the loop
            // below.
            const struct
            {
                const char* label;
                CK_ULONG size;
            } memory[] = {
                {"\n\tTotal Public Memory = ", t.ulTotalPublicMemory},
                {"\n\tFree Public Memory = ", t.ulFreePublicMemory},
                {"\n\tTotal Private Memory = ", t.ulTotalPrivateMemory},
                {"\n\tFree Private Memory = ", t.ulFreePrivateMemory},
            };
            for (const auto& m : memory)
            {
                r << m.label;
                r.Dec(m.size) << " Bytes (";
                // The shift divides by 1024 and rounds down: 65536 gives "64 KB", 1000 gives "0
                // KB".
                r.Dec(m.size >> 10) << " KB)";
            }
            r << "\n\tHardware Version = ";
            r.Byte(t.hardwareVersion.major) << ".";
            r.Byte(t.hardwareVersion.minor, '0') << "\n\tFirmware Version = ";
            r.Byte(t.firmwareVersion.major) << ".";
            r.Byte(t.firmwareVersion.minor, '0');
            r.Emit();
        }
        EmitSucceededOrReturned("C_GetTokenInfo", rv);
    }
    return rv;
}

// The mechanisms found are not listed in the log; the start record shows the two addresses and the
// end record the code.
CK_RV CCryptoki::C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                    CK_ULONG_PTR pulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GetMechanismList(Slot = ");
        r.Dec(slotID) << ", pMechanismList = ";
        r.Ptr(pMechanismList) << ", pulCount = ";
        r.Ptr(pulCount) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetMechanismList, slotID, pMechanismList, pulCount);
    if (log)
        EmitReturned("C_GetMechanismList", rv);
    return rv;
}

// The mechanism is shown by name in the start record, so the pair of records can be read without
// looking up its number.
CK_RV CCryptoki::C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                    CK_MECHANISM_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        std::string other;
        Record r("C_GetMechanismInfo(slot = ");
        r.Dec(slotID) << ", " << MechanismNameUtf8(type, other) << ", pInfo = ";
        r.Ptr(pInfo) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetMechanismInfo, slotID, type, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r("Mechanism Information : \n\tMin Key Size = ");
            r.Dec(pInfo->ulMinKeySize) << "\n\tMax Key Size = ";
            r.Dec(pInfo->ulMaxKeySize) << "\n\tFlags =";
            // The names go in as they are (ASCII), without a wide string.
            if (pInfo->flags == 0)
                r << " 0";
            // The same table and the same result as AppendMechanismFlags, including the " 0" for
            // no flags; a change to one should be made to the other.
            for (const FlagName& f : kMechanismFlags)
                if (pInfo->flags & f.bit)
                    r << f.name;
            r.Emit();
        }
        EmitReturned("C_GetMechanismInfo", rv);
    }
    return rv;
}

// The PIN and the label are recorded by address, and the PIN's length as a number; their contents
// do not go into the log.
CK_RV CCryptoki::C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                             CK_UTF8CHAR_PTR pLabel)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_InitToken(");
        r.Dec(slotID) << ", ";
        r.Ptr(pPin) << ", ";
        r.Dec(ulPinLen) << ", ";
        r.Ptr(pLabel) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_InitToken, slotID, pPin, ulPinLen, pLabel);
    if (log)
        EmitSucceededOrReturned("C_InitToken", rv);
    return rv;
}

// Like C_InitToken, it records the address and the length of the PIN and not its characters.
CK_RV CCryptoki::C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_InitPIN(Session = ");
        r.Hex(hSession) << ", pPin = ";
        r.Ptr(pPin) << ", ulPinLen = ";
        r.Dec(ulPinLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_InitPIN, hSession, pPin, ulPinLen);
    if (log)
        EmitReturned("C_InitPIN", rv);
    return rv;
}

// Both PINs appear by address and length only. Their buffers must stay valid until the call is
// over, since KS_CALL copies the pointers and not the text behind them.
CK_RV CCryptoki::C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                          CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_SetPIN(Session = ");
        r.Hex(hSession) << ", pOldPin = ";
        r.Ptr(pOldPin) << ", ulOldPin = ";
        r.Dec(ulOldLen) << ", pNewPin = ";
        r.Ptr(pNewPin) << ", ulNewLen = ";
        r.Dec(ulNewLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SetPIN, hSession, pOldPin, ulOldLen, pNewPin, ulNewLen);
    if (log)
        EmitReturned("C_SetPIN", rv);
    return rv;
}

// On success the new handle gets its own record before the end record; later records show the same
// hexadecimal form, so a session can be followed through the log.
CK_RV CCryptoki::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                               CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_OpenSession(");
        r.Dec(slotID) << ", ";
        r.Hex(flags) << ", ";
        r.Ptr(pApplication) << ", ";
        // Notify is a function pointer, which does not convert to const void* by itself, hence the
        // cast; it is only printed.
        r.Ptr(reinterpret_cast<const void*>(Notify)) << ", ";
        r.Ptr(phSession) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_OpenSession, slotID, flags, pApplication, Notify, phSession);
    if (log)
    {
        if (rv == CKR_OK && phSession != nullptr)
        {
            Record r("hSession returned : ");
            r.Hex(*phSession);
            r.Emit();
        }
        EmitSucceededOrReturned("C_OpenSession", rv);
    }
    return rv;
}

// The handle is passed on as it is; whether it is still open is for the module to say, and its
// answer goes into the end record.
CK_RV CCryptoki::C_CloseSession(CK_SESSION_HANDLE hSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_CloseSession(");
        r.Hex(hSession) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_CloseSession, hSession);
    if (log)
        EmitReturned("C_CloseSession", rv);
    return rv;
}

// Works on a slot and not on a session, so its record shows a decimal slot ID, while the handles
// it ends are not named.
CK_RV CCryptoki::C_CloseAllSessions(CK_SLOT_ID slotID)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_CloseAllSessions(");
        r.Dec(slotID) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_CloseAllSessions, slotID);
    if (log)
        EmitReturned("C_CloseAllSessions", rv);
    return rv;
}

// The flags and the state are written as names through the same functions other code can use, and
// the device error as a hexadecimal number.
CK_RV CCryptoki::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GetSessionInfo(");
        r.Hex(hSession) << ", ";
        r.Ptr(pInfo) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetSessionInfo, hSession, pInfo);
    if (log)
    {
        if (rv == CKR_OK && pInfo != nullptr)
        {
            Record r("Session Information :\n\tID = ");
            r.Dec(pInfo->slotID) << "\n\tDevice Error = ";
            r.Hex(pInfo->ulDeviceError) << "\n\tState = ";
            r << SessionStateText(pInfo->state);
            r << "\n\tFlags = ";
            r << SessionFlagsText(pInfo->flags);
            r.Emit();
        }
        EmitSucceededOrReturned("C_GetSessionInfo", rv);
    }
    return rv;
}

// The PIN is recorded by address and length only, while the user type is given as text.
CK_RV CCryptoki::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                         CK_ULONG ulPinLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_Login(");
        r.Hex(hSession) << ", ";
        r << UserTypeText(userType);
        r << ", ";
        r.Ptr(pPin) << ", ";
        r.Dec(ulPinLen) << ")";
        r.Emit();
    }
    // A null or empty PIN means that it is entered at the device itself, so the call may wait for
    // a person. The module's thread has to be told right before the call, because the notice is
    // for the next one. It is also given false for an ordinary PIN.
    if (m_thread != nullptr)
        m_thread->NextCallWaitsForKeypad(pPin == nullptr || ulPinLen == 0);
    const CK_RV rv = KS_CALL(C_Login, hSession, userType, pPin, ulPinLen);
    if (log)
        EmitReturned("C_Login", rv);
    return rv;
}

// Concerns the login state of the token; the record can show only the session the request came
// through.
CK_RV CCryptoki::C_Logout(CK_SESSION_HANDLE hSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_Logout(");
        r.Hex(hSession) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Logout, hSession);
    if (log)
        EmitReturned("C_Logout", rv);
    return rv;
}

// The template is recorded by address and number of attributes, so attribute values of the new
// object do not reach the log.
CK_RV CCryptoki::C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_CreateObject(Session = ");
        r.Hex(hSession) << ", pTemplate = ";
        r.Ptr(pTemplate) << ", ";
        r.Dec(ulCount) << ", phObject = ";
        r.Ptr(phObject) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_CreateObject, hSession, pTemplate, ulCount, phObject);
    if (log)
    {
        // The handle is read only after success; after a failure *phObject may hold anything.
        if (rv == CKR_OK && phObject != nullptr)
        {
            Record r("Handle of created object = ");
            r.Hex(*phObject);
            r.Emit();
        }
        EmitReturned("C_CreateObject", rv);
    }
    return rv;
}

// Both handles are written in hexadecimal, the form in which C_CreateObject and the key functions
// reported them, so an object can be traced to its creation.
CK_RV CCryptoki::C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_DestroyObject(Session = ");
        r.Hex(hSession) << ", handle = ";
        r.Hex(hObject) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_DestroyObject, hSession, hObject);
    if (log)
        EmitReturned("C_DestroyObject", rv);
    return rv;
}

// The attributes read are not logged, neither types nor values; the caller finds them in its own
// template. The module's code is passed on unchanged, even where the standard lets part of the
// template be filled in despite an error.
CK_RV CCryptoki::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GetAttributeValue(Session = ");
        r.Hex(hSession) << ", hObject = ";
        r.Hex(hObject) << ", pTemplate = ";
        r.Ptr(pTemplate) << ", count = ";
        r.Dec(ulCount) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GetAttributeValue, hSession, hObject, pTemplate, ulCount);
    if (log)
        EmitReturned("C_GetAttributeValue", rv);
    return rv;
}

// Has the same shape as C_GetAttributeValue, with the template as input; the new values are not
// logged.
CK_RV CCryptoki::C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_SetAttributeValue(Session = ");
        r.Hex(hSession) << ", hObject = ";
        r.Hex(hObject) << ", pTemplate = ";
        r.Ptr(pTemplate) << ", ulCount = ";
        r.Dec(ulCount) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SetAttributeValue, hSession, hObject, pTemplate, ulCount);
    if (log)
        EmitReturned("C_SetAttributeValue", rv);
    return rv;
}

// Begins a search that the standard continues with C_FindObjects and ends with C_FindObjectsFinal;
// this layer does not check that order. The search template is recorded by address and count.
CK_RV CCryptoki::C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_FindObjectsInit(Session = ");
        r.Hex(hSession) << ", pTemplate = ";
        r.Ptr(pTemplate) << ", Count = ";
        r.Dec(ulCount) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_FindObjectsInit, hSession, pTemplate, ulCount);
    if (log)
        EmitReturned("C_FindObjectsInit", rv);
    return rv;
}

// Records how many handles came back, not the handles. A count of 0 after success is the
// standard's sign that the search has no more results.
CK_RV CCryptoki::C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                               CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_FindObjects(Session = ");
        r.Hex(hSession) << ", phObject = ";
        r.Ptr(phObject) << ", ulMaxObjectCount = ";
        r.Dec(ulMaxObjectCount) << ", pulObjectCount = ";
        r.Ptr(pulObjectCount) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_FindObjects, hSession, phObject, ulMaxObjectCount, pulObjectCount);
    if (log)
    {
        if (rv == CKR_OK && pulObjectCount != nullptr)
        {
            Record r("Number of objects returned = ");
            r.Dec(*pulObjectCount);
            r.Emit();
        }
        EmitReturned("C_FindObjects", rv);
    }
    return rv;
}

// Ends the search of the session; without it the standard does not let the session begin another.
CK_RV CCryptoki::C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_FindObjectsFinal(Session = ");
        r.Hex(hSession) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_FindObjectsFinal, hSession);
    if (log)
        EmitReturned("C_FindObjectsFinal", rv);
    return rv;
}

namespace
{
// "<name>(Session = 0x%.8X, Mechanism = %s<keyLabel>0x%.8X)" for the *Init calls.
void EmitInitLine(const char* head, CK_SESSION_HANDLE hSession, const CK_MECHANISM* pMechanism,
                  const char* keyLabel, CK_OBJECT_HANDLE hKey)
{
    // The head comes without its parenthesis here, since the same literal form serves for all
    // callers and "(Session = " is added below.
    Record r(head);
    r << "(Session = ";
    r.Hex(hSession) << ", ";
    AppendMechanism(r, pMechanism);
    // C_DigestInit has no key: it passes a null label, and hKey is then ignored. The label brings
    // its own comma, so nothing is left over without it.
    if (keyLabel != nullptr)
    {
        r << keyLabel;
        r.Hex(hKey);
    }
    r << ")";
    r.Emit();
}

// "<name>(Session = 0x%.8X, <in> = 0x%p, <inLen> = %d, <out> = 0x%p, <outLen> = 0x%p)"
void EmitInOutLine(const char* head, CK_SESSION_HANDLE hSession, const char* inName,
                   const void* in, const char* inLenName, CK_ULONG inLen,
                   const char* outName, const void* out, const char* outLenName,
                   const void* pOutLen)
{
    // The names passed in end with " = ", while the commas between them are added here. The output
    // length is shown as an address: its value is not read before the call.
    Record r(head);
    r << "(Session = ";
    r.Hex(hSession) << ", " << inName;
    r.Ptr(in) << ", " << inLenName;
    r.Dec(inLen) << ", " << outName;
    r.Ptr(out) << ", " << outLenName;
    r.Ptr(pOutLen) << ")";
    r.Emit();
}

// The output record of an operation that writes back a length, then the end record.
void EmitLengthAndEnd(const char* outputLabel, const char* name, CK_RV rv,
                      const CK_ULONG* pLength)
{
    // A successful call with a null output buffer asks for the size needed, and that size is
    // recorded in the same way. After a failure, such as a buffer that is too small, there is no
    // length record.
    if (rv == CKR_OK && pLength != nullptr)
    {
        Record r(outputLabel);
        r.Dec(*pLength);
        r.Emit();
    }
    EmitReturned(name, rv);
}
} // namespace

// Chooses the mechanism and the key for the C_Encrypt that follows in the same session; the module
// keeps that state, not this class.
CK_RV CCryptoki::C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine("C_EncryptInit", hSession, pMechanism, ", hKey = ", hKey);
    const CK_RV rv = KS_CALL(C_EncryptInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned("C_EncryptInit", rv);
    return rv;
}

// Needs a preceding C_EncryptInit on the session. Neither the plain nor the encrypted bytes are
// logged, only addresses and lengths.
CK_RV CCryptoki::C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                           CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine("C_Encrypt", hSession, "pData = ", pData, "ulDataLen = ", ulDataLen,
                      "pEncryptedData = ", pEncryptedData, "pulEncryptedDataLen = ",
                      pulEncryptedDataLen);
    const CK_RV rv =
        KS_CALL(C_Encrypt, hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
    if (log)
        EmitLengthAndEnd("Encrypted Data Length = ", "C_Encrypt", rv, pulEncryptedDataLen);
    return rv;
}

// The counterpart of C_EncryptInit, with the same record layout under its own name.
CK_RV CCryptoki::C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine("C_DecryptInit", hSession, pMechanism, ", hKey = ", hKey);
    const CK_RV rv = KS_CALL(C_DecryptInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned("C_DecryptInit", rv);
    return rv;
}

// The order of the arguments is that of C_Encrypt with the roles exchanged: the encrypted data
// goes in and the plain data comes out. Its length is logged, its bytes are not.
CK_RV CCryptoki::C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                           CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine("C_Decrypt", hSession, "pEncryptedData = ", pEncryptedData,
                      "ulEncryptedDataLen = ", ulEncryptedDataLen, "pData = ", pData,
                      "pulDataLen = ", pulDataLen);
    const CK_RV rv =
        KS_CALL(C_Decrypt, hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
    if (log)
        EmitLengthAndEnd("Plain Data Length = ", "C_Decrypt", rv, pulDataLen);
    return rv;
}

// Digesting needs no key, so the null label keeps the key part out of the record.
CK_RV CCryptoki::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine("C_DigestInit", hSession, pMechanism, nullptr, 0);
    const CK_RV rv = KS_CALL(C_DigestInit, hSession, pMechanism);
    if (log)
        EmitReturned("C_DigestInit", rv);
    return rv;
}

// The record after success shows the size the module wrote back, for example "Digest Length = 32"
// for a SHA-256 digest.
CK_RV CCryptoki::C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                          CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine("C_Digest", hSession, "pData = ", pData, "ulDataLen = ", ulDataLen,
                      "pDigest = ", pDigest, "pulDigestLen = ", pulDigestLen);
    const CK_RV rv = KS_CALL(C_Digest, hSession, pData, ulDataLen, pDigest, pulDigestLen);
    if (log)
        EmitLengthAndEnd("Digest Length = ", "C_Digest", rv, pulDigestLen);
    return rv;
}

// Prepares either a single C_Sign or a run of C_SignUpdate calls closed by C_SignFinal.
CK_RV CCryptoki::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine("C_SignInit", hSession, pMechanism, ", hKey = ", hKey);
    const CK_RV rv = KS_CALL(C_SignInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned("C_SignInit", rv);
    return rv;
}

// Signs the data in one step. When the length is asked for first with a null pSignature, the log
// shows two complete calls, each with its length.
CK_RV CCryptoki::C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                        CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
        EmitInOutLine("C_Sign", hSession, "pData = ", pData, "ulDataLen = ", ulDataLen,
                      "pSignature = ", pSignature, "pulSignatureLen = ", pulSignatureLen);
    const CK_RV rv = KS_CALL(C_Sign, hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    if (log)
        EmitLengthAndEnd("Signature Length = ", "C_Sign", rv, pulSignatureLen);
    return rv;
}

// Feeds one part of the data and produces no output, so there is no length record, just the start
// and the end.
CK_RV CCryptoki::C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_SignUpdate(Session = ");
        r.Hex(hSession) << ", pPart = ";
        r.Ptr(pPart) << ", ulPartLen = ";
        r.Dec(ulPartLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SignUpdate, hSession, pPart, ulPartLen);
    if (log)
        EmitReturned("C_SignUpdate", rv);
    return rv;
}

// Takes no data, so it writes its own start record and not that of EmitInOutLine; the length
// afterwards has the same label as in C_Sign.
CK_RV CCryptoki::C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                             CK_ULONG_PTR pulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_SignFinal(Session = ");
        r.Hex(hSession) << ", pSignature = ";
        r.Ptr(pSignature) << ", pulSignatureLen = ";
        r.Ptr(pulSignatureLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SignFinal, hSession, pSignature, pulSignatureLen);
    if (log)
        EmitLengthAndEnd("Signature Length = ", "C_SignFinal", rv, pulSignatureLen);
    return rv;
}

// Prepares a check in the same two ways as C_SignInit: C_Verify at once, or C_VerifyUpdate and
// C_VerifyFinal.
CK_RV CCryptoki::C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                              CK_OBJECT_HANDLE hKey)
{
    const bool log = IsLogging();
    if (log)
        EmitInitLine("C_VerifyInit", hSession, pMechanism, ", hKey  = ", hKey);
    const CK_RV rv = KS_CALL(C_VerifyInit, hSession, pMechanism, hKey);
    if (log)
        EmitReturned("C_VerifyInit", rv);
    return rv;
}

// The signature is input here, so its length is a plain number and no length record follows. The
// outcome of the check is the return code itself, seen in the end record.
CK_RV CCryptoki::C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                          CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_Verify(Session = ");
        r.Hex(hSession) << ", pData = ";
        r.Ptr(pData) << ", ulDataLen  = ";
        r.Dec(ulDataLen) << ", pSignature = ";
        r.Ptr(pSignature) << ", ulSignatureLen = ";
        r.Dec(ulSignatureLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_Verify, hSession, pData, ulDataLen, pSignature, ulSignatureLen);
    if (log)
        EmitReturned("C_Verify", rv);
    return rv;
}

// Feeds one part of the data to be checked; the verdict comes only with C_VerifyFinal.
CK_RV CCryptoki::C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_VerifyUpdate(Session = ");
        r.Hex(hSession) << ", pData = ";
        r.Ptr(pPart) << ", ulDataLen  = ";
        r.Dec(ulPartLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_VerifyUpdate, hSession, pPart, ulPartLen);
    if (log)
        EmitReturned("C_VerifyUpdate", rv);
    return rv;
}

// Gives the verdict on the parts fed before. A signature that does not match is an ordinary
// failure code here, so it also counts as a failure in the statistics.
CK_RV CCryptoki::C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                               CK_ULONG ulSignatureLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_VerifyFinal(Session = ");
        r.Hex(hSession) << ", pSignature = ";
        r.Ptr(pSignature) << ", ulSignatureLen = ";
        r.Dec(ulSignatureLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_VerifyFinal, hSession, pSignature, ulSignatureLen);
    if (log)
        EmitReturned("C_VerifyFinal", rv);
    return rv;
}

// The new key is known by its handle alone: its template is recorded by address and count, and the
// handle after success.
CK_RV CCryptoki::C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                               CK_OBJECT_HANDLE_PTR phKey)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GenerateKey(Session = ");
        r.Hex(hSession) << ", ";
        AppendMechanism(r, pMechanism);
        r << ", pTemplate  = ";
        r.Ptr(pTemplate) << ", ulCount = ";
        r.Dec(ulCount) << ", phKey = ";
        r.Ptr(phKey) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GenerateKey, hSession, pMechanism, pTemplate, ulCount, phKey);
    if (log)
    {
        if (rv == CKR_OK && phKey != nullptr)
        {
            Record r("Handle on new key = ");
            r.Hex(*phKey);
            r.Emit();
        }
        EmitReturned("C_GenerateKey", rv);
    }
    return rv;
}

// Makes two objects in one call, each with its own template; the record shows both templates by
// address and count.
CK_RV CCryptoki::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                                   CK_ULONG ulPublicKeyAttributeCount,
                                   CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                   CK_ULONG ulPrivateKeyAttributeCount,
                                   CK_OBJECT_HANDLE_PTR phPublicKey,
                                   CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GenerateKeyPair(Session = ");
        r.Hex(hSession) << ", ";
        AppendMechanism(r, pMechanism);
        r << ", pPublicKeyTemplate = ";
        r.Ptr(pPublicKeyTemplate) << ", ulPublicKeyAttributeCount = ";
        r.Dec(ulPublicKeyAttributeCount) << ",\n\tpPrivateKeyTemplate = ";
        r.Ptr(pPrivateKeyTemplate) << ", ulPrivateKeyAttributeCount = ";
        r.Dec(ulPrivateKeyAttributeCount) << ", phPublicKey = ";
        r.Ptr(phPublicKey) << ", phPrivateKey = ";
        r.Ptr(phPrivateKey) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GenerateKeyPair, hSession, pMechanism, pPublicKeyTemplate,
                             ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                             ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
    if (log)
    {
        // Both handles go into one record, so both pointers must be there; if one is null, neither
        // handle is shown. The end record follows in any case.
        if (rv == CKR_OK && pMechanism != nullptr && phPublicKey != nullptr &&
            phPrivateKey != nullptr)
        {
            Record r("Public key handle = ");
            r.Hex(*phPublicKey) << "\n\tPrivate key handle = ";
            r.Hex(*phPrivateKey);
            r.Emit();
        }
        EmitReturned("C_GenerateKeyPair", rv);
    }
    return rv;
}

// Derives a key from hBaseKey, which is shown in hexadecimal so that it can be matched with an
// earlier record.
CK_RV CCryptoki::C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                             CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_DeriveKey(Session = ");
        r.Hex(hSession) << ", ";
        AppendMechanism(r, pMechanism);
        r << ", hBaseKey = ";
        r.Hex(hBaseKey) << ", pTemplate = ";
        r.Ptr(pTemplate) << ", ulAttributeCount = ";
        r.Dec(ulAttributeCount) << ", phKey = ";
        r.Ptr(phKey) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_DeriveKey, hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
    if (log)
    {
        // The new handle is recorded under the same label as in C_GenerateKey; the function is
        // told by the records around it.
        if (rv == CKR_OK && phKey != nullptr)
        {
            Record r("Handle on new key = ");
            r.Hex(*phKey);
            r.Emit();
        }
        EmitReturned("C_DeriveKey", rv);
    }
    return rv;
}

// The seed is recorded by address and length; its bytes do not go into the log.
CK_RV CCryptoki::C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_SeedRandom(Session = ");
        r.Hex(hSession) << ", pSeed = ";
        r.Ptr(pSeed) << ", ulSeedLen  = ";
        r.Dec(ulSeedLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_SeedRandom, hSession, pSeed, ulSeedLen);
    if (log)
        EmitReturned("C_SeedRandom", rv);
    return rv;
}

// The random bytes go to the caller's buffer and not into the log. The length is fixed by the
// caller, so there is no length to report afterwards.
CK_RV CCryptoki::C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                  CK_ULONG ulRandomLen)
{
    const bool log = IsLogging();
    if (log)
    {
        Record r("C_GenerateRandom(Session = ");
        r.Hex(hSession) << ", RandomData = ";
        r.Ptr(RandomData) << ", ulRandomLen  = ";
        r.Dec(ulRandomLen) << ")";
        r.Emit();
    }
    const CK_RV rv = KS_CALL(C_GenerateRandom, hSession, RandomData, ulRandomLen);
    if (log)
        EmitReturned("C_GenerateRandom", rv);
    return rv;
}
