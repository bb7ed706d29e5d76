#pragma once
// Shared by the quote-file fuzz targets: the input goes to a temporary file of
// the reader's extension, is read in every mode, and the books must keep
// their promises (no crash, valid UTF-8, counts that agree).

#include "platform/core/TextEncoding.h"
#include "quotes/core/BookStore.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace sd::fuzz {

// A file with this suffix, made once per process, holding the input.
inline std::string WriteInput(const char* suffix, const std::uint8_t* data, std::size_t size)
{
    static std::string path;
    if (path.empty()) {
        std::string pattern = "/tmp/sd-quotefuzz-XXXXXX";
        pattern += suffix;
        const int fd = ::mkstemps(pattern.data(), static_cast<int>(std::string(suffix).size()));
        if (fd < 0)
            std::abort();
        ::close(fd);
        path = pattern;
        std::atexit([] { ::unlink(path.c_str()); });
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        std::abort();
    return path;
}

inline void CheckBook(const BookStore& book)
{
    if (book.loaded && static_cast<std::size_t>(book.count) != book.Quotes().size())
        std::abort();
    for (std::size_t i = 0; i < book.Quotes().size(); ++i)
        if (book.Quotes()[i].empty() || !IsValidUtf8(book.Quotes()[i]))
            std::abort();
    if (!IsValidUtf8(book.GetTitle()) || !IsValidUtf8(book.GetMetaInfo()))
        std::abort();
}

// Reads the file in peek, count-only and store mode; returns the counts.
struct ModeCounts {
    int peek = 0;
    int countOnly = 0;
    int store = 0;
};

inline ModeCounts ReadEveryMode(const std::string& path)
{
    ModeCounts counts;
    BookStore peek, counted, stored;
    peek.LoadQuoteFile(path, false, false);
    counted.LoadQuoteFile(path, false, true);
    stored.LoadQuoteFile(path, true, true);
    CheckBook(peek);
    CheckBook(counted);
    CheckBook(stored);
    counts.peek = peek.count;
    counts.countOnly = counted.count;
    counts.store = stored.count;
    return counts;
}

} // namespace sd::fuzz
