#pragma once
// A quote book: the quotes of one quote file and the texts that describe it.
//
// LoadQuoteFile reads a file by its extension: "zida" files are WikiQuotes
// exports (WikiQuotesFile.cpp), "srt" files subtitles (SrtFile.cpp), every
// other file a text quote file in the single-line or the percent format with
// an optional header line. Three modes: store (quotes kept), count-only
// (counted, none kept) and peek (header texts and at most two quotes counted).
//
// Texts are UTF-8. Outside bytes are converted when read: a file with a
// UTF-8 byte-order mark or valid UTF-8 is taken as it is, a UTF-16 file is
// converted, anything else is taken as Windows-1252. Inside quotes the two
// characters backslash and n mark a line break (ExpandQuoteEscapes turns them
// into one); WikiQuotes quotes carry real LF characters instead.
//
// Readers report trouble inside the book (an error or notice text stored as
// a quote) and return false only when the file cannot be opened or loaded.
// Nothing throws (apart from std::bad_alloc). Meant for one thread at a time.

#include "platform/core/LargeBlockAllocator.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sd {

class QuoteLineReader;

// The quote texts of a book, kept end to end in one block so that a book of
// many short quotes costs little more memory than its file.
class QuoteList {
public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t index) const
    {
        const size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }
    void push_back(std::string_view quote)
    {
        Append(quote);
        Close();
    }
    // A quote can also be put together piece by piece: Append adds to the
    // open quote (after the last closed one), Close ends it.
    void Append(std::string_view piece)
    {
        textReady_.Reach(text_.data(), text_.capacity(), text_.size() + piece.size());
        text_.append(piece);
    }
    // A blank, then the piece: the usual join of a quote's lines.
    void AppendAfterBlank(std::string_view piece)
    {
        textReady_.Reach(text_.data(), text_.capacity(), text_.size() + 1 + piece.size());
        text_.push_back(' ');
        text_.append(piece);
    }
    void Append(char c)
    {
        textReady_.Reach(text_.data(), text_.capacity(), text_.size() + 1);
        text_.push_back(c);
    }
    bool OpenEmpty() const { return text_.size() == (ends_.empty() ? 0 : ends_.back()); }
    void Close()
    {
        endsReady_.Reach(
            ends_.data(), ends_.capacity() * sizeof(size_t), (ends_.size() + 1) * sizeof(size_t));
        ends_.push_back(text_.size());
    }
    // Empties the list and gives its memory back.
    void clear()
    {
        Text().swap(text_);
        Ends().swap(ends_);
    }
    // Empties the list and keeps its memory for the quotes to come.
    void Restart()
    {
        text_.clear();
        ends_.clear();
    }
    // Room for about this many bytes of quote text, in quotes of 32 bytes
    // or more on average.
    void reserve(size_t bytes)
    {
        text_.reserve(bytes);
        ends_.reserve(bytes / 32);
    }
    // Gives spare room back once reading is done.
    void Compact();

private:
    using Text = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;
    using Ends = std::vector<size_t, LargeBlockAllocator<size_t>>;

    Text text_;
    Ends ends_; // end offset of each quote in text_
    // The large blocks are mapped ahead of the writes, so that filling them
    // costs few page faults also without huge pages.
    PrefaultCursor textReady_;
    PrefaultCursor endsReady_;
};

} // namespace sd

class BookStore {
public:
    BookStore() = default;
    ~BookStore() { Unload(); }

    BookStore(const BookStore&) = delete;
    BookStore& operator=(const BookStore&) = delete;
    BookStore(BookStore&&) = default;
    BookStore& operator=(BookStore&&) = default;

    // Frees the quotes and sets the descriptive texts for a new read of that
    // file: title = the file name with its extension, default meta info and
    // url label texts, empty url. The path field is left alone.
    void ResetForFile(const std::string& fileName);
    // FreeQuotes, then count = 0.
    void Unload();
    // Frees the quotes and clears loaded; count stays.
    void FreeQuotes();
    // Loads the quotes (store mode) when wanted and not in memory; frees them
    // when not wanted and in memory.
    void SetLoaded(bool wanted);

    // Reads a quote file into the book (see the file comment). False when the
    // file cannot be opened (or, for WikiQuotes files, not parsed); then the
    // path field keeps its value for text quote files.
    bool LoadQuoteFile(const std::string& fileName, bool store, bool scanAll);
    // The WikiQuotes and subtitle readers, which LoadQuoteFile calls.
    bool ReadWikiQuotesFile(const std::string& fileName, bool store, bool scanAll);
    bool ReadSrtFile(const std::string& fileName, bool store, bool scanAll);

    // The quote at index, loading the book first when it is not in memory;
    // "quotes could not be loaded (#<index>)." when there is none.
    std::string GetQuote(int index);
    // Takes title, meta info, url label and url from a header line
    // ("QmQuoteFile|title|meta|label|url"); fields the line does not reach
    // become empty. Always true.
    bool ParseHeaderLine(std::string line);
    // Writes every quote followed by the separator to a text file with CR LF
    // line ends, through a temporary file renamed into place. multiLine turns
    // the escapes "\r\n", "\r" and "\n" into line breaks; otherwise line
    // breaks become "\n". Loads the book for the export and frees it again
    // when it was not in memory. False when the file cannot be written.
    bool ExportQuotes(const std::string& path, bool multiLine, const std::string& separator);

    void SetTitle(const std::string& title) { title_ = title; }
    std::string GetTitle() const { return title_; }
    std::string GetPath() const { return path_; }
    std::string GetUrl() const { return url_; }
    std::string GetUrlLabel() const { return urlLabel_; }
    std::string GetMetaInfo() const { return metaInfo_; }
    // The quotes as stored; also the error text a failed WikiQuotes read keeps.
    const sd::QuoteList& Quotes() const { return quotes_; }

    // True while the quotes are in memory; then Quotes() holds count texts.
    bool loaded = false;
    // Quotes found by the last read; -1 until the first read.
    std::int32_t count = -1;
    // Takes part in quote draws; kept by the book collection.
    bool enabled = true;

private:
    // One pass over a text quote file; false when store mode met text that is
    // not UTF-8, which is then read again after converting the whole file.
    bool ReadTextPass(sd::QuoteLineReader& reader, bool store, bool scanAll, size_t sizeHint);

    sd::QuoteList quotes_;
    std::string path_;
    std::string title_;
    std::string url_;
    std::string urlLabel_;
    std::string metaInfo_;
};
