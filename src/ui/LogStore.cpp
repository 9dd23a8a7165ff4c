#include "ui/LogStore.h"

#include "vocab/Utf8Text.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <type_traits>
#include <cwchar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Records are written whole into one chunk; a new chunk is started when the
// next record may not fit. A record larger than this gets a chunk of its own size.
constexpr size_t chunkSize = size_t(2) << 20;
constexpr size_t tabWidth = 8;

struct FoldTable
{
    unsigned char map[256];
    FoldTable()
    {
        for (int c = 0; c < 256; ++c)
            map[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
};
const FoldTable fold;

// First occurrence of needle within [p, end), or null.
const char* FindBytes(const char* p, const char* end, std::string_view needle, bool matchCase)
{
    const size_t m = needle.size();
    if (static_cast<size_t>(end - p) < m)
        return nullptr;
    if (matchCase)
        return static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), needle.data(), m));
    const unsigned char* h = reinterpret_cast<const unsigned char*>(p);
    const unsigned char* last = reinterpret_cast<const unsigned char*>(end - m);
    const unsigned char* n = reinterpret_cast<const unsigned char*>(needle.data());
    const unsigned char first = fold.map[n[0]];
    for (; h <= last; ++h)
    {
        if (fold.map[*h] != first)
            continue;
        size_t i = 1;
        while (i < m && fold.map[h[i]] == fold.map[n[i]])
            ++i;
        if (i == m)
            return reinterpret_cast<const char*>(h);
    }
    return nullptr;
}
} // namespace

namespace {
// Memory for `capacity` bytes (a multiple of chunkSize), aligned to chunkSize,
// in whole huge pages where the system offers them: one page fault per chunk
// instead of one per 4 KB, which is otherwise most of the cost of a record.
// Null when the system has no memory left.
char* MapChunk(size_t capacity)
{
    const size_t span = capacity + chunkSize;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (first + chunkSize - 1) & ~(uintptr_t(chunkSize) - 1);
    if (aligned > first)
        munmap(mapped, aligned - first);
    if (first + span > aligned + capacity)
        munmap(reinterpret_cast<void*>(aligned + capacity), first + span - (aligned + capacity));
    char* data = reinterpret_cast<char*>(aligned);
    madvise(data, capacity, MADV_HUGEPAGE);
    return data;
}
} // namespace

// One chunk of memory kept ready by a thread of its own. The first write to
// fresh memory makes the system provide it: about 0.1 ms per chunk on a
// desktop, but milliseconds on some virtual machines, paid in the middle of a
// burst of module calls. The thread makes the next chunk and writes to each of
// its pages while the GUI thread goes on; it touches nothing else.
class LogStore::Spare
{
public:
    Spare() : worker([this] { Run(); }) {}

    ~Spare()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        worker.join();
        if (ready)
            munmap(ready, chunkSize);
    }

    // The chunk made ready (chunkSize bytes), or null when it is not ready
    // yet; the thread then makes the next one.
    char* Take()
    {
        char* taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken = ready;
            ready = nullptr;
        }
        wake.notify_one();
        return taken;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            wake.wait(lock, [this] { return stop || ready == nullptr; });
            if (stop)
                return;
            lock.unlock();
            char* made = MapChunk(chunkSize);
            if (made)
                for (size_t offset = 0; offset < chunkSize; offset += 4096)
                    reinterpret_cast<volatile char*>(made)[offset] = 0;
            lock.lock();
            if (!made)
                return;   // no memory left: chunks are made when needed
            ready = made;
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    char* ready = nullptr;
    bool stop = false;
    std::thread worker;   // last: it starts once the members above are made
};

LogStore::Chunk::Chunk(size_t bytes)
{
    capacity = (std::max(chunkSize, bytes) + chunkSize - 1) / chunkSize * chunkSize;
    data = MapChunk(capacity);
    if (!data)
        throw std::bad_alloc();
}

LogStore::Chunk::Chunk(char* data_, size_t capacity_) : data(data_), capacity(capacity_) {}

LogStore::Chunk LogStore::NewChunk(size_t bytes)
{
    if (bytes <= chunkSize)
    {
        if (!spare)
            spare = std::make_unique<Spare>();
        else if (char* ready = spare->Take())
            return Chunk(ready, chunkSize);
    }
    return Chunk(bytes);
}

LogStore::Chunk::Chunk(Chunk&& other) noexcept
    : data(other.data), capacity(other.capacity), used(other.used), base(other.base)
{
    other.data = nullptr;
}

LogStore::Chunk& LogStore::Chunk::operator=(Chunk&& other) noexcept
{
    std::swap(data, other.data);
    std::swap(capacity, other.capacity);
    used = other.used;
    base = other.base;
    return *this;
}

LogStore::Chunk::~Chunk()
{
    if (data)
        munmap(data, capacity);
}

LogStore::LogStore() = default;
LogStore::~LogStore() = default;

void LogStore::Clear()
{
    chunks.clear();
    blocks.clear();
    lineCount = 0;
    records = 0;
    total = 0;
    maxColumns = 0;
    failures.clear();
    failures.shrink_to_fit();
    pendingCall = {};
    pendingCallLine = npos;
}

size_t LogStore::MemoryUsed() const
{
    size_t bytes = failures.capacity() * sizeof(size_t);
    for (const Chunk& block : blocks)
        bytes += block.capacity;
    for (const Chunk& chunk : chunks)
        bytes += chunk.capacity;
    // The chunk kept ready (or being made).
    if (spare)
        bytes += chunkSize;
    return bytes;
}

void LogStore::AddLine(uint64_t start)
{
    if ((lineCount >> blockBits) == blocks.size())
        blocks.push_back(NewChunk(blockSize * sizeof(uint64_t)));
    EntryRef(lineCount) = start << 1;
    ++lineCount;
}

char* LogStore::Reserve(size_t bytes)
{
    if (chunks.empty() || chunks.back().capacity - chunks.back().used < bytes)
    {
        Chunk chunk = NewChunk(bytes);
        chunk.base = total;
        chunks.push_back(std::move(chunk));
    }
    return chunks.back().data + chunks.back().used;
}

void LogStore::Append(std::string_view prefix, const wxString& text)
{
    const wchar_t* in = text.wc_str();
    const size_t length = text.length();
    char* const start = Reserve(prefix.size() + 4 * length + 1);
    const uint64_t base = total;
    const size_t firstLine = lineCount;
    AddLine(base);

    char* d = start;
    std::memcpy(d, prefix.data(), prefix.size());
    d += prefix.size();
    // Columns of the current line = its bytes so far + extra (tabs widen it,
    // the continuation bytes of a character do not count).
    const char* lineStart = start;
    ptrdiff_t extra = 0;
    for (char c : prefix)
        extra -= (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    const auto endLine = [&](const char* end) {
        maxColumns = std::max(maxColumns, static_cast<size_t>((end - lineStart) + extra));
    };

    size_t i = 0;
    while (i < length)
    {
        // Printable ASCII, by far the most of every record.
        while (i < length && static_cast<wxUint32>(in[i]) - 0x20u < 0x5Fu)
            *d++ = static_cast<char>(in[i++]);
        if (i == length)
            break;
        wxUint32 c = static_cast<wxUint32>(in[i++]);
        if (c < 0x80)
        {
            if (c == '\n')
            {
                endLine(d);
                *d++ = '\n';
                lineStart = d;
                extra = 0;
                AddLine(base + static_cast<uint64_t>(d - start));
            }
            else
            {
                if (c == '\t')
                {
                    const ptrdiff_t column = (d - lineStart) + extra;
                    extra += static_cast<ptrdiff_t>(tabWidth) - column % static_cast<ptrdiff_t>(tabWidth) - 1;
                }
                *d++ = static_cast<char>(c);
            }
            continue;
        }
        // The continuation bytes of a character take no column.
        char* const first = d;
        d = PutUtf8(c, d);
        extra -= (d - first) - 1;
    }
    endLine(d);
    *d++ = '\n';

    const size_t written = static_cast<size_t>(d - start);
    chunks.back().used += written;
    total += written;
    ++records;
    NoteCall(text.wc_str(), length, firstLine, start + prefix.size());
}

namespace {
// Copies the run of printable ASCII (0x20 to 0x7E) that begins at s to d and
// returns its length: the bulk of every record of the call layer. Sixteen bytes
// are tested and copied at a time; bytes copied past the run's end are written
// over by what follows it (d has room for n bytes).
size_t CopyPrintableRun(char* d, const unsigned char* s, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        // Compared as signed bytes, those from 0x80 up lie below the blank too.
        const int outside = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del)));
        if (outside != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(outside)));
    }
    if (i < n && n >= 16)
    {
        // The last sixteen bytes, overlapping those already found printable.
        const size_t last = n - 16;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + last), v);
        const int outside = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpeq_epi8(v, del)));
        return outside != 0 ? last + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(outside))) : n;
    }
#else
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    for (; i + 8 <= n; i += 8)
    {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        // High bit of a byte set when it is below 0x20, when it is 0x7F, or
        // above (no false negatives; a false alarm only ends the fast part).
        const uint64_t below = (w - 0x20 * ones) & ~w;
        const uint64_t del = w ^ (0x7F * ones);
        const uint64_t isDel = (del - ones) & ~del;
        if ((below | isDel | w) & highs)
            break;
        std::memcpy(d + i, &w, 8);
    }
#endif
    for (; i < n && s[i] - 0x20u < 0x5Fu; ++i)
        d[i] = static_cast<char>(s[i]);
    return i;
}
} // namespace

void LogStore::AppendUtf8(std::string_view prefix, std::string_view text)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    // A byte gives at most three (U+FFFD for a byte of no well-formed sequence).
    char* const start = Reserve(prefix.size() + 3 * length + 1);
    const uint64_t base = total;
    const size_t firstLine = lineCount;
    AddLine(base);

    char* d = start;
    std::memcpy(d, prefix.data(), prefix.size());
    d += prefix.size();
    // Columns of the current line as in Append.
    const char* lineStart = start;
    ptrdiff_t extra = 0;
    for (char c : prefix)
        extra -= (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    const auto endLine = [&](const char* end) {
        maxColumns = std::max(maxColumns, static_cast<size_t>((end - lineStart) + extra));
    };

    size_t i = 0;
    while (i < length)
    {
        // Runs of printable ASCII are copied whole.
        const size_t run = CopyPrintableRun(d, in + i, length - i);
        d += run;
        i += run;
        if (i == length)
            break;
        const unsigned c = in[i];
        if (c < 0x80)
        {
            ++i;
            if (c == '\n')
            {
                endLine(d);
                *d++ = '\n';
                lineStart = d;
                extra = 0;
                AddLine(base + static_cast<uint64_t>(d - start));
            }
            else
            {
                if (c == '\t')
                {
                    const ptrdiff_t column = (d - lineStart) + extra;
                    extra += static_cast<ptrdiff_t>(tabWidth) - column % static_cast<ptrdiff_t>(tabWidth) - 1;
                }
                *d++ = static_cast<char>(c);
            }
            continue;
        }
        const size_t sequence = Utf8SequenceLength(in + i, length - i);
        if (sequence == 0)
        {
            *d++ = static_cast<char>(0xEF);
            *d++ = static_cast<char>(0xBF);
            *d++ = static_cast<char>(0xBD);
            extra -= 2;
            ++i;
            continue;
        }
        std::memcpy(d, in + i, sequence);
        d += sequence;
        extra -= static_cast<ptrdiff_t>(sequence) - 1;
        i += sequence;
    }
    endLine(d);
    *d++ = '\n';

    const size_t written = static_cast<size_t>(d - start);
    chunks.back().used += written;
    total += written;
    ++records;
    NoteCall(text.data(), length, firstLine, start + prefix.size());
}

namespace {
// The characters of a function name: ASCII letters and the underscore.
struct NameCharacters
{
    bool is[128] = {};
    NameCharacters()
    {
        for (int c = 0; c < 128; ++c)
            is[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
};
} // namespace

template <typename Char>
void LogStore::NoteCall(const Char* s, size_t n, size_t firstLine, const char* kept)
{
    // Call lines begin "C_Name(", end records "C_Name returned <result>"; the
    // result of a call that succeeded is "No error" (or a success text of its own).
    if (n < 3 || s[0] != 'C' || s[1] != '_')
        return;
    static const NameCharacters nameCharacters;
    size_t i = 2;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Char, char>)
    {
        // Sixteen bytes at a time: letters (either case) and the underscore.
        const __m128i lowerBit = _mm_set1_epi8(0x20);
        const __m128i a = _mm_set1_epi8('a');
        const __m128i lastLetter = _mm_set1_epi8('z' - 'a');
        const __m128i underscore = _mm_set1_epi8('_');
        for (; i + 16 <= n; i += 16)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i offset = _mm_sub_epi8(_mm_or_si128(v, lowerBit), a);
            const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(offset, lastLetter), offset);
            const int name = _mm_movemask_epi8(_mm_or_si128(letter, _mm_cmpeq_epi8(v, underscore)));
            if (name != 0xFFFF)
            {
                i += static_cast<size_t>(__builtin_ctz(~static_cast<unsigned>(name)));
                break;
            }
        }
    }
#endif
    while (i < n && static_cast<std::make_unsigned_t<Char>>(s[i]) < 128 &&
           nameCharacters.is[static_cast<unsigned char>(s[i])])
        ++i;
    if (i < n && s[i] == '(')
    {
        // The name is ASCII letters and underscores only, kept as they are
        // in the transcript, which stays in place until it is cleared.
        pendingCall = std::string_view(kept, i);
        pendingCallLine = firstLine;
        return;
    }
    const auto sameAs = [](const Char* text, std::string_view ascii) {
        if constexpr (std::is_same_v<Char, char>)
            return std::memcmp(text, ascii.data(), ascii.size()) == 0;
        else
            return std::equal(ascii.begin(), ascii.end(), text,
                              [](char a, Char b) { return static_cast<Char>(a) == b; });
    };
    constexpr std::string_view returned = " returned ";
    if (n - i >= returned.size() && sameAs(s + i, returned))
    {
        size_t end = n;
        while (end > i + returned.size() && s[end - 1] == '\n')
            --end;
        constexpr std::string_view success = "No error";
        const size_t resultLength = end - i - returned.size();
        if (resultLength != success.size() || !sameAs(s + i + returned.size(), success))
        {
            const bool matches = pendingCallLine != npos && pendingCall.size() == i && sameAs(s, pendingCall);
            MarkFailure(matches ? pendingCallLine : firstLine, lineCount);
        }
    }
    pendingCallLine = npos;
}

void LogStore::MarkFailure(size_t first, size_t end)
{
    for (size_t line = first; line < end; ++line)
    {
        if (!failures.empty() && failures.back() >= line)
            continue;
        EntryRef(line) |= 1;
        failures.push_back(line);
    }
}

const LogStore::Chunk& LogStore::ChunkAt(uint64_t offset) const
{
    auto it = std::upper_bound(chunks.begin(), chunks.end(), offset,
                               [](uint64_t value, const Chunk& chunk) { return value < chunk.base; });
    return *(it - 1);
}

std::string_view LogStore::Line(size_t line) const
{
    if (line >= lineCount)
        return {};
    const uint64_t start = LineStart(line);
    const uint64_t end = line + 1 < lineCount ? LineStart(line + 1) : total;
    const Chunk& chunk = ChunkAt(start);
    return std::string_view(chunk.data + (start - chunk.base), static_cast<size_t>(end - start - 1));
}

size_t LogStore::LineAt(uint64_t offset) const
{
    size_t lo = 0, hi = lineCount;   // the answer lies in [lo, hi)
    while (hi - lo > 1)
    {
        const size_t mid = lo + (hi - lo) / 2;
        if (LineStart(mid) <= offset)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

bool LogStore::ForEachChunk(const std::function<bool(const char*, size_t)>& write) const
{
    for (const Chunk& chunk : chunks)
        if (chunk.used > 0 && !write(chunk.data, chunk.used))
            return false;
    return true;
}

std::string LogStore::Text() const
{
    std::string text;
    text.reserve(static_cast<size_t>(total));
    for (const Chunk& chunk : chunks)
        text.append(chunk.data, chunk.used);
    return text;
}

uint64_t LogStore::Search(uint64_t begin, uint64_t end, std::string_view needle, bool matchCase,
                          bool forward) const
{
    if (begin >= end)
        return npos;
    const auto search = [&](const Chunk& chunk) -> uint64_t {
        const uint64_t lo = std::max(begin, chunk.base);
        const uint64_t hi = std::min(end, chunk.base + chunk.used);
        if (lo >= hi)
            return npos;
        const char* p = chunk.data + (lo - chunk.base);
        const char* e = chunk.data + (hi - chunk.base);
        const char* found = FindBytes(p, e, needle, matchCase);
        if (!forward)
            for (const char* next = found; next; next = FindBytes(next + 1, e, needle, matchCase))
                found = next;
        return found ? chunk.base + static_cast<uint64_t>(found - chunk.data) : npos;
    };
    if (forward)
    {
        for (const Chunk& chunk : chunks)
        {
            if (chunk.base >= end)
                break;
            if (uint64_t at = search(chunk); at != npos)
                return at;
        }
        return npos;
    }
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
    {
        if (it->base + it->used <= begin)
            break;
        if (uint64_t at = search(*it); at != npos)
            return at;
    }
    return npos;
}

size_t LogStore::Find(std::string_view needle, bool matchCase, size_t from, bool forward) const
{
    if (needle.empty() || lineCount == 0)
        return npos;
    uint64_t at;
    if (from >= lineCount)
    {
        at = Search(0, total, needle, matchCase, forward);
    }
    else if (forward)
    {
        const uint64_t split = from + 1 < lineCount ? LineStart(from + 1) : total;
        at = Search(split, total, needle, matchCase, true);
        if (at == npos)
            at = Search(0, split, needle, matchCase, true);
    }
    else
    {
        const uint64_t split = LineStart(from);
        at = Search(0, split, needle, matchCase, false);
        if (at == npos)
            at = Search(split, total, needle, matchCase, false);
    }
    return at == npos ? npos : LineAt(at);
}

size_t LogStore::FindInLine(size_t line, std::string_view needle, bool matchCase) const
{
    if (needle.empty())
        return npos;
    const std::string_view text = Line(line);
    const char* found = FindBytes(text.data(), text.data() + text.size(), needle, matchCase);
    return found ? static_cast<size_t>(found - text.data()) : npos;
}
