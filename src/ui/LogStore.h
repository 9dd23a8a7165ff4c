// The log window's transcript: records kept once, as UTF-8 in chunks of bounded
// size, with an index of line starts. Appending costs the same at any length,
// any line is reached at once, and the transcript is written out as it is held.
// Records of module calls that did not succeed are marked as failures: the call
// line and the end record.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LogStore
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    LogStore();
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Appends one record: the UTF-8 prefix (time stamp, "Error: "...), the text
    // and one line break. Code units that are not Unicode scalar values are kept
    // as U+FFFD, so the transcript is valid UTF-8 whatever a record holds.
    void Append(std::string_view prefix, const wxString& text);
    // The same for a text already in UTF-8 (the call layer's records); a byte
    // that does not begin a well-formed sequence is kept as U+FFFD.
    void AppendUtf8(std::string_view prefix, std::string_view text);
    void Clear();

    size_t RecordCount() const { return records; }
    size_t LineCount() const { return lineCount; }
    // Bytes of the transcript (every line with its line break).
    uint64_t ByteCount() const { return total; }
    // Bytes held for the transcript and its index, allocated but unused room included.
    size_t MemoryUsed() const;

    // The bytes of a line, without its line break.
    std::string_view Line(size_t line) const;
    bool IsFailure(size_t line) const { return (Entry(line) & 1) != 0; }
    // Lines of failed calls, ascending.
    const std::vector<size_t>& FailureLines() const { return failures; }
    // The widest line in character cells (a tab advances to the next multiple of 8).
    size_t MaxColumns() const { return maxColumns; }

    // Hands the transcript to `write` chunk by chunk, in order; stops and returns
    // false as soon as `write` does.
    bool ForEachChunk(const std::function<bool(const char* data, size_t size)>& write) const;
    std::string Text() const;

    // The first line after `from` (forward) or before it (backward) that holds
    // `needle` (UTF-8, no line break), going round the transcript's end; `from`
    // itself is searched last. npos (or an empty needle) starts at the first
    // (forward) or last line. Case is ignored for ASCII letters unless matchCase.
    size_t Find(std::string_view needle, bool matchCase, size_t from, bool forward) const;
    // Byte offset of needle in the line, or npos.
    size_t FindInLine(size_t line, std::string_view needle, bool matchCase) const;

private:
    // A run of transcript bytes in memory of its own, given back to the system
    // when the chunk goes.
    struct Chunk
    {
        explicit Chunk(size_t capacity);
        // Takes over memory made by MapChunk.
        Chunk(char* data, size_t capacity);
        Chunk(Chunk&& other) noexcept;
        Chunk& operator=(Chunk&& other) noexcept;
        ~Chunk();

        char* data = nullptr;
        size_t capacity = 0;
        size_t used = 0;
        uint64_t base = 0;   // transcript offset of data[0]
    };

    // Line index: for each line, its start offset in the transcript shifted left
    // by one, the low bit marking a failure; kept in blocks so that it never
    // moves, each in memory of its own like a chunk (one huge page).
    static constexpr size_t blockBits = 18;
    static constexpr size_t blockSize = size_t(1) << blockBits;
    uint64_t Entry(size_t line) const
    {
        return reinterpret_cast<const uint64_t*>(blocks[line >> blockBits].data)[line & (blockSize - 1)];
    }
    uint64_t& EntryRef(size_t line)
    {
        return reinterpret_cast<uint64_t*>(blocks[line >> blockBits].data)[line & (blockSize - 1)];
    }
    uint64_t LineStart(size_t line) const { return Entry(line) >> 1; }
    void AddLine(uint64_t start);
    char* Reserve(size_t bytes);
    // Memory for a chunk or an index block of `bytes`, taken from the chunk
    // made ready on another thread when it fits (see Spare).
    Chunk NewChunk(size_t bytes);
    const Chunk& ChunkAt(uint64_t offset) const;
    // The line holding transcript offset `offset`.
    size_t LineAt(uint64_t offset) const;
    void MarkFailure(size_t first, size_t end);
    // kept: where the record's text begins in the transcript.
    template <typename Char>
    void NoteCall(const Char* text, size_t length, size_t firstLine, const char* kept);
    // First (forward) or last match whose bytes lie within [begin, end), or npos.
    uint64_t Search(uint64_t begin, uint64_t end, std::string_view needle, bool matchCase, bool forward) const;

    class Spare;
    std::unique_ptr<Spare> spare;   // made with the first chunk
    std::vector<Chunk> chunks;
    std::vector<Chunk> blocks;
    size_t lineCount = 0;
    size_t records = 0;
    uint64_t total = 0;
    size_t maxColumns = 0;
    std::vector<size_t> failures;
    // The last call line written and its first line, until its end record comes.
    std::string_view pendingCall;
    size_t pendingCallLine = npos;
};
