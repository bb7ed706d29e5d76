/*
 * Receives the argument lists that a second copy hands over, caps them, holds them until start-up
 * ends, and then carries them out through the host. Received applies Limit and either stores the
 * list in waiting_ or passes it to host_.RunWhenIdle. StartUpFinished sets ready_ and hands over
 * the stored lists in arrival order. Run matches each argument against the known switches and ends
 * with AdvanceNow.
 */
#include "display/core/SecondStartCommands.h"

#include "common/core/StringUtils.h"

#include <utility>

namespace {

// Cuts UTF-8 text after `chars` characters (code points); invalid bytes
// count one each.
void CutCharacters(std::string& text, int chars)
{
    size_t pos = 0;
    int count = 0;
    while (pos < text.size()) {
        // The test comes before each character is read, so text with exactly `chars` characters is
        // left whole.
        if (count == chars) {
            text.resize(pos);
            return;
        }
        const auto lead = static_cast<unsigned char>(text[pos]);
        // The lead byte gives the sequence length. For "é" (0xC3 0xA9) the length is 2, so the
        // pair counts as one character. A stray byte in 0x80..0xBF counts as one character on its
        // own.
        size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        size_t k = 1;
        // Only continuation bytes that are actually present are taken. A lead 0xE2 followed by 'a'
        // advances by one byte, and 'a' is counted separately.
        while (k < length && pos + k < text.size()
            && (static_cast<unsigned char>(text[pos + k]) & 0xC0) == 0x80)
            ++k;
        pos += k;
        ++count;
    }
}

} // namespace

std::vector<std::string> SecondStartCommands::Limit(std::vector<std::string> arguments)
{
    // The count is capped first, so no characters are cut in arguments that are about to be
    // dropped.
    if (arguments.size() > static_cast<size_t>(kMaxArguments))
        arguments.resize(kMaxArguments);
    for (std::string& argument : arguments)
        CutCharacters(argument, kMaxArgumentChars);
    return arguments;
}

void SecondStartCommands::Received(std::vector<std::string> arguments)
{
    if (arguments.empty())
        return;
    arguments = Limit(std::move(arguments));
    if (!ready_) {
        waiting_.push_back(std::move(arguments));
        return;
    }
    // The list is captured by copy because it must survive until the host runs the action.
    host_.RunWhenIdle([this, arguments] { Run(arguments); });
}

void SecondStartCommands::StartUpFinished()
{
    if (ready_)
        return;
    ready_ = true;
    std::vector<std::vector<std::string>> waiting;
    waiting.swap(waiting_);
    for (auto& arguments : waiting)
        host_.RunWhenIdle([this, arguments] { Run(arguments); });
}

void SecondStartCommands::Run(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string arg = ToLowerAscii(arguments[i]);
        // The tests are separate ifs, so "/refresh" reaches both the book and the image refresh.
        if (arg == "/refresh" || arg == "/refreshquotes")
            host_.ReloadBooks();
        if (arg == "/refresh" || arg == "/refreshimages")
            host_.RefreshImages();
        if (arg == "/away") {
            // The next argument is the away text only if it is non-empty and does not begin with
            // "/". ++i consumes it, so "/away /refresh" still refreshes.
            const bool hasText = i + 1 < arguments.size() && !arguments[i + 1].empty()
                && arguments[i + 1][0] != '/';
            if (hasText) {
                host_.AwayMessage() = arguments[++i];
            } else if (host_.AwayMessage().empty()) {
                std::string text;
                const int result = host_.ChooseMessage(text);
                if (result != 2 && !text.empty())
                    host_.AwayMessage() = text;
            }
        }
        if (arg == "/awayclear")
            host_.AwayMessage().clear();
        if (arg == "/awayon")
            host_.SetAwayOverride(true);
        if (arg == "/awayoff") {
            host_.SetAwayOverride(false);
            host_.AwayMessage().clear();
        }
    }
    // Reached after every non-empty list, even one with no known switch.
    host_.AdvanceNow();
}
