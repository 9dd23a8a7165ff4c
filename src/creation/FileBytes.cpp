/*
 * Reads a regular file whole into a SecureBytes buffer. OpenRegular checks and opens the path and
 * leaves the file's status in info, from which ReadWholeFile takes the size to allocate. On any
 * failure the buffer is left empty and the result tells the kind of fault.
 */
#include "creation/FileBytes.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct FileCloser { void operator()(std::FILE* f) const { std::fclose(f); } };

// Opens a regular file for reading without ever blocking in open(): the path is
// checked first, and opened non-blocking in case it was replaced by a FIFO since;
// what was opened is checked again before the descriptor becomes blocking.
FileReadResult OpenRegular(const wxString& path, std::unique_ptr<std::FILE, FileCloser>& file, struct stat& info)
{
    const wxCharBuffer name = path.fn_str();
    if (stat(name, &info) != 0)
        return FileReadResult::OpenFailed;
    if (!S_ISREG(info.st_mode))
        return FileReadResult::NotRegular;
    // Opening a FIFO that has no writer would otherwise wait; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FileReadResult::OpenFailed;
    // Overwrites info, so the size used later is that of the opened file, not of whatever the path
    // named before.
    if (fstat(fd, &info) != 0)
    {
        close(fd);
        return FileReadResult::OpenFailed;
    }
    if (!S_ISREG(info.st_mode))
    {
        close(fd);
        return FileReadResult::NotRegular;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        close(fd);
        return FileReadResult::OpenFailed;
    }
    // On success the stream owns the descriptor and closes it; on failure it is still ours to
    // close.
    file.reset(fdopen(fd, "rb"));
    if (!file)
    {
        close(fd);
        return FileReadResult::OpenFailed;
    }
    return FileReadResult::Ok;
}
} // namespace

FileReadResult ReadWholeFile(const wxString& path, SecureBytes& content)
{
    content.Release();
    std::unique_ptr<std::FILE, FileCloser> file;
    struct stat info;
    const FileReadResult opened = OpenRegular(path, file, info);
    if (opened != FileReadResult::Ok)
        return opened;
    if (info.st_size < 0)
        return FileReadResult::OpenFailed;

    const auto size = static_cast<unsigned long long>(info.st_size);
    // Matters only where size_t is narrower than the file size type.
    if (size > static_cast<unsigned long long>(SIZE_MAX))
        return FileReadResult::NoMemory;
    try
    {
        content = SecureBytes(static_cast<size_t>(size));
    }
    catch (const std::bad_alloc&)
    {
        return FileReadResult::NoMemory;
    }
    size_t total = 0;
    while (total < content.size())
    {
        const size_t got = std::fread(content.data() + total, 1, content.size() - total, file.get());
        if (got == 0)
            break;
        total += got;
    }
    // The file shrank or a read failed: with 60 of 100 bytes read, the part is released, not
    // returned. An empty file skips the loop and is Ok.
    if (total != content.size())
    {
        content.Release();
        return FileReadResult::OpenFailed;
    }
    return FileReadResult::Ok;
}

wxString NotRegularFileText(const wxString& path)
{
    return path + " is not a regular file: only regular files can be imported";
}
