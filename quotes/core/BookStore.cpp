#include "BookStore.h"

#include "common/core/NumberText.h"
#include "common/core/StringUtils.h"
#include "platform/core/SafeFile.h"
#include "quotes/core/QuoteLineReader.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// "%" or "%%"; tested on every line, so kept to two compares.
inline bool IsPercentLine(std::string_view line)
{
    return line.size() - 1 < 2 && line.front() == '%' && line.back() == '%';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimLeft(std::string_view line)
{
    size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin]))
        ++begin;
    return line.substr(begin);
}

std::string_view TrimRight(std::string_view line)
{
    size_t end = line.size();
    while (end > 0 && IsBlank(line[end - 1]))
        --end;
    return line.substr(0, end);
}

// The text after the last "/"; the whole text when it holds none.
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text after the last "."; the whole text when it holds none.
std::string ExtensionOf(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(dot + 1);
}

// Text written in text mode: every LF goes out as CR LF.
void AppendWithCrLf(std::string& out, std::string_view text)
{
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
}

} // namespace

void sd::QuoteList::Compact()
{
    // Blocks mapped on their own hold no memory for room never written;
    // heap blocks are shrunk when much of them is spare.
    if (text_.capacity() < kMappedBlockBytes && text_.capacity() > text_.size() + text_.size() / 8)
        text_.shrink_to_fit();
    if (ends_.capacity() * sizeof(size_t) < kMappedBlockBytes
        && ends_.capacity() > ends_.size() + ends_.size() / 8)
        ends_.shrink_to_fit();
}

void BookStore::ResetForFile(const std::string& fileName)
{
    Unload();
    title_ = FileNameOf(fileName);
    metaInfo_ = "No meta info found in this quote file.";
    urlLabel_ = "No url found for this quote file.";
    url_.clear();
}

void BookStore::Unload()
{
    FreeQuotes();
    count = 0;
}

void BookStore::FreeQuotes()
{
    quotes_.clear();
    loaded = false;
}

void BookStore::SetLoaded(bool wanted)
{
    if (wanted && !loaded)
        LoadQuoteFile(path_, true, true);
    else if (!wanted && loaded)
        FreeQuotes();
}

bool BookStore::LoadQuoteFile(const std::string& fileName, bool store, bool scanAll)
{
    const std::string extension = ExtensionOf(fileName);
    if (extension == "zida")
        return ReadWikiQuotesFile(fileName, store, scanAll);
    if (extension == "srt")
        return ReadSrtFile(fileName, store, scanAll);

    ResetForFile(fileName);
    sd::QuoteLineReader reader;
    if (!reader.Open(fileName))
        return false;
    path_ = fileName;
    count = 0;
    bool decodedWhole = false;
    while (!ReadTextPass(reader, store, scanAll, reader.SizeHint())) {
        // Not UTF-8: the file is Windows-1252 text. Convert it as a whole
        // and read it again from the start.
        ResetForFile(fileName);
        if (!reader.DecodeWhole())
            break;
        decodedWhole = true;
    }
    if (decodedWhole) {
        // The header texts as the reads that check no encoding take them
        // (each header line decoded on its own), so that a book's title does
        // not depend on how it was read.
        BookStore peek;
        if (peek.LoadQuoteFile(fileName, false, false)) {
            title_ = peek.title_;
            url_ = peek.url_;
            urlLabel_ = peek.urlLabel_;
            metaInfo_ = peek.metaInfo_;
        }
    }
    quotes_.Compact();
    loaded = store;
    return true;
}

bool BookStore::ReadTextPass(sd::QuoteLineReader& reader, bool store, bool scanAll, size_t sizeHint)
{
    // Counting does not depend on the encoding (every rule looks at ASCII
    // only), so only a pass that keeps quotes checks it.
    reader.CheckUtf8(store);
    const bool peek = !store && !scanAll;
    if (store)
        quotes_.reserve(sizeHint);
    bool percent = false;
    bool joinFlag = true;
    bool quoteHasText = false; // the percent-format quote being joined holds text

    // In store mode the quote is joined straight into the quote list. Its
    // first line goes in without leading white space, and no piece ends in
    // white space, so it never needs the trim at its end.
    auto endQuote = [&] {
        if (!quoteHasText)
            return;
        quoteHasText = false;
        if (store)
            quotes_.Close();
        ++count;
    };

    // Counting passes over the rest of a quote that holds text, up to the
    // next line that may end it (one beginning with "%"): once the first
    // quote has ended, no other line can change the count. (Before that a
    // header line may still come.)
    const auto countingPastFirstQuote = [&] { return !store && scanAll && count > 0; };
    const auto skipToQuoteEnd = [&] {
        if (countingPastFirstQuote())
            reader.SkipToLineStarting('%');
    };

    std::string_view line;
    while (reader.Next(line)) {
        if (reader.NotUtf8())
            return false;
        if (line.empty() && !percent)
            continue;
        if (line.size() >= 2 && line[0] == '/' && line[1] == '/')
            continue;
        if (!percent && IsPercentLine(line)) {
            // The file is in the percent format: read it again from its
            // first line under those rules.
            percent = true;
            count = 0;
            // The room reserved stays: freeing and mapping it again costs
            // more than the lines read so far.
            quotes_.Restart();
            if (!reader.Rewind())
                break;
            continue;
        }
        if (count == 0 && (StartsWith(line, "QmQuoteFile") || StartsWith(line, "SageBurst"))) {
            // Without a check of the whole file, the header line is
            // decoded on its own.
            ParseHeaderLine(sd::DecodeLine(line));
            if (peek)
                break;
            continue;
        }
        if (count >= 2 && peek)
            break;
        if (!percent) {
            if (store)
                quotes_.push_back(line);
            ++count;
            continue;
        }
        if (IsPercentLine(line)) {
            endQuote();
            // Counting: a quote whose first line plainly holds text needs
            // no more than that first byte.
            if (countingPastFirstQuote() && reader.NextLineBeginsWithText()) {
                quoteHasText = true;
                reader.SkipToLineStarting('%');
            }
            continue;
        }
        // Counting needs no more of a quote that holds text.
        if (quoteHasText && !store) {
            skipToQuoteEnd();
            continue;
        }
        const std::string_view text = TrimRight(line);
        if (!quoteHasText) {
            // The first line of a quote, unchanged; a line of white space
            // leaves the quote empty.
            joinFlag = text == "\\n";
            const std::string_view start = TrimLeft(text);
            if (store)
                quotes_.Append(start);
            quoteHasText = !start.empty();
            if (quoteHasText && !store)
                skipToQuoteEnd();
        } else if (text.empty() || text == "\\n") {
            quotes_.Append("\\n");
            joinFlag = true;
        } else if (text[0] == ' ' || text[0] == '\t') {
            quotes_.Append("\\n");
            joinFlag = false;
            quotes_.Append(text);
        } else {
            if (joinFlag)
                quotes_.Append(text);
            else
                quotes_.AppendAfterBlank(text);
            joinFlag = false;
        }
    }
    if (percent)
        endQuote();
    return !reader.NotUtf8();
}

std::string BookStore::GetQuote(int index)
{
    SetLoaded(true);
    if (index >= 0 && index < count && loaded && static_cast<size_t>(index) < quotes_.size())
        return std::string(quotes_[static_cast<size_t>(index)]);
    return "quotes could not be loaded (#" + LongToText(index) + ").";
}

bool BookStore::ParseHeaderLine(std::string line)
{
    std::string headerWord;
    NextToken(line, headerWord, '|');
    NextToken(line, title_, '|');
    NextToken(line, metaInfo_, '|');
    NextToken(line, urlLabel_, '|');
    NextToken(line, url_, '|');
    return true;
}

bool BookStore::ExportQuotes(const std::string& path, bool multiLine, const std::string& separator)
{
    const bool wasLoaded = loaded;
    SetLoaded(true);
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string quote = GetQuote(i);
        if (multiLine) {
            ReplaceAllString(quote, "\\r\\n", "\n", true);
            ReplaceAllString(quote, "\\r", "\n", true);
            ReplaceAllString(quote, "\\n", "\n", true);
        } else {
            ReplaceAllString(quote, "\r\n", "\\n", false);
            ReplaceAllString(quote, "\r", "\\n", false);
            ReplaceAllString(quote, "\n", "\\n", false);
        }
        AppendWithCrLf(out, quote);
        AppendWithCrLf(out, separator);
    }
    if (!sd::WriteFileAtomic(path, out))
        return false;
    if (!wasLoaded)
        FreeQuotes();
    return true;
}
