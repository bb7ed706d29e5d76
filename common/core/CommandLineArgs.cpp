/*
 * Implements the header's split and quote rules. SplitCommandLine walks the line once with one
 * index, reading the program part and the later parts by different rules. QuoteArgument writes
 * text that the later-part rules read back unchanged.
 */
#include "CommandLineArgs.h"

namespace sd {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();

    while (i < n && IsBlank(line[i]))
        ++i;
    if (i == n)
        return args;

    // The program: quotes group, nothing is escaped.
    {
        std::string arg;
        bool quoted = false;
        // Quotes only toggle grouping and are dropped, so the line "my app.exe" -v gives the
        // program my app.exe.
        for (; i < n && (quoted || !IsBlank(line[i])); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                arg += line[i];
        }
        args.push_back(std::move(arg));
    }

    for (;;) {
        while (i < n && IsBlank(line[i]))
            ++i;
        if (i == n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            // A run of backslashes is counted first, because its meaning depends on what follows.
            // Three before a quote give one backslash and a literal quote; two give one backslash
            // and toggle quoting.
            size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                // Backslashes not before a quote are kept as they are. The next character is taken
                // unless it is a blank outside quotes, which ends the argument.
                arg.append(slashes, '\\');
                if (i < n && (quoted || !IsBlank(line[i]))) {
                    arg += line[i];
                    ++i;
                }
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string QuoteArgument(std::string_view arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    // A run of backslashes is held until the next character. Before a quote it is doubled plus one
    // escape; before anything else it is kept; at the end it is doubled so that the closing quote
    // stays a quote. For example a\"b gives "a\\\"b", and an empty argument gives "".
    std::string out = "\"";
    size_t slashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(slashes, '\\');
            out += c;
        }
        slashes = 0;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

} // namespace sd
