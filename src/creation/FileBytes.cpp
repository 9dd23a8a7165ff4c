#include "creation/FileBytes.h"

#include <cstdio>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace {
struct FileCloser { void operator()(std::FILE* f) const { std::fclose(f); } };
} // namespace

FileReadResult ReadWholeFile(const wxString& path, SecureBytes& content)
{
    content.Release();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.fn_str(), "rb"));
    struct stat info;
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return FileReadResult::OpenFailed;

    const auto size = static_cast<unsigned long long>(info.st_size);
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
    if (total != content.size())
    {
        content.Release();
        return FileReadResult::OpenFailed;
    }
    return FileReadResult::Ok;
}
