// Dynamic quotes on arbitrary text: the segment splitter keeps its
// contract, and the whole expansion returns a bounded text. The host starts
// nothing: "appcap" runs a program name that cannot exist, the shell only
// counts, and texts that would create folders are left out.
#include "common/qt/TVekAppRunner.h"
#include "platform/core/Services.h"
#include "platform/qt/Shell.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/KoBookManager.h"
#include "quotes/core/QuoteCommand.h"
#include "quotes/qt/DynamicQuoteProcessor.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Gives the processor folder texts packed with separators, quotes, dollar signs and a placeholder,
// so expansion meets hostile text; the runner takes the processor's configuration, then a program
// name under /nonexistent, and the image-refresh hooks do nothing.
class Host : public DynamicQuoteHost {
public:
    Host()
    {
        DynamicQuoteProcessor::ConfigureRunner(runner);
        runner.SetAppName("/nonexistent/sd-fuzz-no-program");
    }
    std::string ProgramFolderText() const override { return "/nonexistent/app dir;;;$$$x/"; }
    std::string ConfigFolderText() const override { return "/nonexistent/\"cfg\" %appdir%/"; }
    std::string& CaptureBuffer() override { return capture; }
    BookStore& OwnBook() override { return ownBook; }
    ConfigEntryBook& OwnBookEntry() override { return ownEntry; }
    TVekAppRunner& AppRunner() override { return runner; }
    void RefreshDefaultImages() override { }
    bool IsBuildingScene() const override { return false; }
    void MarkDefaultImagesRefreshPending() override { }

    std::string capture;
    BookStore ownBook;
    ConfigEntryBook ownEntry;
    TVekAppRunner runner;
};

// Launches nothing: every start returns -1 as the process id and every document open fails, so an
// expansion that tries to run something sees only a failure.
class NullShell : public sd::platform::Shell {
public:
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string&, sd::platform::OpenFailed) override { return false; }
};

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Folds case by OR-ing 0x20 into each text byte, which lowers ASCII capitals, so the word must be
// given in lower case; "CreateDir" matches "createdir".
bool ContainsNoCase(std::string_view text, std::string_view word)
{
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && (text[i + k] | 0x20) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

// Walks the ";;;" tokens and requires that pos never moves back or past the end, that each
// non-empty segment is trimmed and lies between the previous and current pos, and that the walk
// stops at the text's end.
void CheckSegments(std::string_view text)
{
    size_t pos = 0;
    size_t last = 0;
    std::string_view segment;
    while (NextQuoteToken(text, pos, segment, ";;;")) {
        if (pos < last || pos > text.size())
            std::abort();
        if (!segment.empty()
            && (IsTrimmed(segment.front()) || IsTrimmed(segment.back())
                || segment.data() < text.data() + last
                || segment.data() + segment.size() > text.data() + pos))
            std::abort();
        last = pos;
    }
    if (pos != text.size())
        std::abort();
}

} // namespace

// Creates one application object, before the first input, for the Qt-based processor and runner.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckSegments(input);
    // Skips any input naming createdir in any case, so no run creates folders.
    if (ContainsNoCase(input, "createdir"))
        return 0;

    // The shell override, host and book entry are made once and kept for all inputs; only the
    // processor is new for each input.
    static NullShell shell;
    static sd::platform::ScopedOverride<sd::platform::Shell> shellOverride { shell };
    static Host host;
    // The book path holds separators, "appcap", dollar signs and a quote, so text drawn from it is
    // hostile as well.
    static ConfigEntryBook entry("/nonexistent/evil dir;;;$$$appcap x/q\"uote/book.txt", "", 0);
    DynamicQuoteProcessor processor(host);
    DynamicQuoteProcessor::Limits limits;
    limits.quoteText = 64 * 1024;
    limits.setImageDirFolders = 8;
    processor.SetLimits(limits);
    std::string text = input;
    BookStore* book = &entry.book;
    ConfigEntryBook* bookEntry = &entry;
    const QuoteCell cell { 1920, 1080 };
    // With the 64 KiB limit, a 10-byte input may grow to at most 65536 + 512 bytes and a
    // 100000-byte input to at most 100512.
    processor.ProcessDynamicQuote(text, book, bookEntry, &cell);
    // Growth is bounded; an error message may stand in for the text.
    if (text.size() > std::max(limits.quoteText, input.size()) + 512)
        std::abort();
    return 0;
}
