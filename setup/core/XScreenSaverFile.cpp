#include "XScreenSaverFile.h"

#include <climits>
#include <map>

namespace sd::setup {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool EndsWith(std::string_view s, char c)
{
    return !s.empty() && s.back() == c;
}

// The first n bytes of s, or all of it.
std::string_view Head(std::string_view s, size_t n)
{
    return s.substr(0, std::min(n, s.size()));
}

// s from byte at on ("" past its end).
std::string_view Tail(std::string_view s, size_t at)
{
    return at >= s.size() ? std::string_view() : s.substr(at);
}

bool OnlyTabsAndSpaces(std::string_view s)
{
    return s.find_first_not_of(" \t") == kNone;
}

// The lines of text as records split at "\n": a last line without one
// counts, an empty text has none.
std::vector<std::string> Records(std::string_view text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == kNone)
            end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// ---- paths and commands ----

// gsub(/\/\/+/, "/"): each run of slashes as one; how many runs there were.
size_t CollapseSlashes(std::string& p)
{
    std::string out;
    size_t runs = 0;
    for (size_t i = 0; i < p.size();) {
        if (p[i] == '/' && i + 1 < p.size() && p[i + 1] == '/') {
            while (i < p.size() && p[i] == '/')
                ++i;
            out += '/';
            ++runs;
        } else
            out += p[i++];
    }
    p = std::move(out);
    return runs;
}

// gsub(/\/\.\//, "/"): each "/./" found scanning on after the last one as
// "/"; how many there were.
size_t DropDotParts(std::string& p)
{
    std::string out;
    size_t found = 0;
    for (size_t i = 0; i < p.size();) {
        if (p.compare(i, 3, "/./") == 0) {
            out += '/';
            i += 3;
            ++found;
        } else
            out += p[i++];
    }
    p = std::move(out);
    return found;
}

// Path p without empty and "." parts.
std::string Folded(std::string p)
{
    while (CollapseSlashes(p) || DropDotParts(p)) { }
    return p;
}

// The first word of command s as sh reads it, quotes and "\" taken away:
// the path of the program it runs, folded.
std::string ProgramOf(std::string_view s)
{
    std::string out;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '\'') {
            for (++i; i < n && s[i] != '\''; ++i)
                out += s[i];
        } else if (c == '"') {
            for (++i; i < n && (c = s[i]) != '"'; ++i) {
                if (c == '\\' && i + 1 < n && std::string_view("$`\"\\").find(s[i + 1]) != kNone)
                    c = s[++i];
                out += c;
            }
        } else if (c == '\\') {
            if (i + 1 < n)
                out += s[++i];
        } else if (IsBlank(c) || c == ';' || c == '&' || c == '|')
            break;
        else
            out += c;
    }
    return Folded(std::move(out));
}

// Whether path p lies below one of the folders (empty ones name none).
bool Below(std::string_view p, const std::vector<std::string>& folders)
{
    for (const std::string& f : folders) {
        if (!f.empty() && p.size() > f.size() && p.substr(0, f.size()) == f && p[f.size()] == '/')
            return true;
    }
    return false;
}

// A "selected:" value: an optional sign and digits, else none. Beyond the
// range of a long it stays at its end, which names no entry either way.
std::optional<long> Index(std::string_view v)
{
    size_t i = v.empty() || (v[0] != '+' && v[0] != '-') ? 0 : 1;
    if (i == v.size())
        return std::nullopt;
    const bool negative = v[0] == '-';
    long n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9')
            return std::nullopt;
        const int digit = v[i] - '0';
        if (n > (LONG_MAX - digit) / 10)
            n = LONG_MAX;
        else
            n = n * 10 + digit;
    }
    return negative ? -n : n;
}

// Digits d (a number without leading zeros, or "0") plus delta, in the same
// form; the sum must not be negative.
std::string Plus(std::string d, long delta)
{
    long carry = delta;
    for (size_t i = d.size(); i-- > 0 && carry != 0;) {
        long x = d[i] - '0' + carry % 10;
        carry /= 10;
        if (x < 0) {
            x += 10;
            --carry;
        } else if (x > 9) {
            x -= 10;
            ++carry;
        }
        d[i] = static_cast<char>('0' + x);
    }
    for (; carry > 0; carry /= 10)
        d.insert(d.begin(), static_cast<char>('0' + carry % 10));
    const size_t first = d.find_first_not_of('0');
    return first == kNone ? "0" : d.substr(first);
}

// ---- reading ----

// A file place: its physical line and the byte in it, from 0.
struct Place {
    size_t line = 0;
    size_t column = 0;
};

// One character of a logical line as read, with the places of the first
// and the last byte of the file it comes from (two for an escape).
struct ReadChar {
    char c;
    Place first;
    Place last;
};
using ReadLine = std::vector<ReadChar>;

// The characters [a, b] of a line read.
std::string Text(const ReadLine& q, size_t a, size_t b)
{
    std::string s;
    for (; a <= b && a < q.size(); ++a)
        s += q[a].c;
    return s;
}

// A file's physical lines and, over them, its logical ones: a line whose
// last character is "\" goes on in the next, as long as what the logical
// line holds so far without its "\" is not empty.
class ResourceLines {
public:
    explicit ResourceLines(std::vector<std::string> physical)
        : physical_(std::move(physical))
    {
        for (size_t j = 0; j < physical_.size(); ++j) {
            const size_t first = j;
            long held = static_cast<long>(physical_[j].size());
            while (held >= 2 && EndsWith(physical_[j], '\\') && j + 1 < physical_.size()) {
                ++j;
                held += static_cast<long>(physical_[j].size()) - 1;
            }
            logical_.push_back({ first, j });
        }
    }

    const std::vector<std::string>& Physical() const { return physical_; }
    size_t Count() const { return logical_.size(); }
    size_t First(size_t k) const { return logical_[k].first; }
    size_t Last(size_t k) const { return logical_[k].last; }

    // Logical line k as XScreenSaver reads it: the joining "\"s gone, then
    // "\x" as x ("\n", "\r", "\t" as the control characters) and a "\" at
    // its end dropped.
    ReadLine Read(size_t k) const
    {
        struct Byte {
            char c;
            Place at;
        };
        std::vector<Byte> raw;
        for (size_t j = logical_[k].first; j <= logical_[k].last; ++j) {
            const std::string& s = physical_[j];
            const size_t n = s.size() - (j < logical_[k].last ? 1 : 0);
            for (size_t c = 0; c < n; ++c)
                raw.push_back({ s[c], { j, c } });
        }
        ReadLine q;
        for (size_t i = 0; i < raw.size(); ++i) {
            ReadChar r { raw[i].c, raw[i].at, raw[i].at };
            if (r.c == '\\') {
                if (i + 1 == raw.size())
                    break;
                const char x = raw[++i].c;
                r.c = x == 'n' ? '\n' : x == 'r' ? '\r' : x == 't' ? '\t' : x;
                r.last = raw[i].at;
            }
            q.push_back(r);
        }
        return q;
    }

private:
    struct Span {
        size_t first;
        size_t last;
    };
    std::vector<std::string> physical_;
    std::vector<Span> logical_;
};

// The resource a line read names.
struct Key {
    std::string name; // lower case; empty: none (a comment, or no ":")
    size_t value = 0; // where its value starts
    size_t line = 0; // the physical line the name stands on
};

// defaults: the name may start with "*", as in an app-defaults file.
Key KeyOf(const ReadLine& q, bool defaults)
{
    Key key;
    size_t i = 0;
    while (i < q.size() && IsBlank(q[i].c))
        ++i;
    if (i == q.size() || q[i].c == '#' || q[i].c == '!' || q[i].c == ';')
        return key;
    key.line = q[i].first.line;
    if (defaults && q[i].c == '*')
        ++i;
    size_t j = i;
    while (j < q.size() && q[j].c != ':')
        ++j;
    key.value = j + 1;
    if (j == q.size())
        return key;
    for (; i < j; ++i)
        key.name += q[i].c >= 'A' && q[i].c <= 'Z' ? static_cast<char>(q[i].c - 'A' + 'a') : q[i].c;
    return key;
}

// A non-blank entry of a list, by its places in the line read.
struct EntrySpan {
    size_t first; // its text, without the blanks around
    size_t last;
    size_t separator; // the "\n" after it; kNone at the end of the line
    size_t label; // where the label or the command starts (after "-" and a visual)
    size_t command; // where the command starts (after the label)
    std::string program;
};

bool IsVisualChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
        || c == '-';
}

// The non-blank entries of the value starting at q[value].
std::vector<EntrySpan> SplitEntries(const ReadLine& q, size_t value)
{
    std::vector<EntrySpan> entries;
    size_t a = value;
    for (size_t i = value; i <= q.size(); ++i) {
        if (i < q.size() && q[i].c != '\n')
            continue;
        size_t t = a;
        while (t < i && IsBlank(q[t].c))
            ++t;
        a = i + 1;
        if (t == i)
            continue;
        size_t b = i - 1;
        while (IsBlank(q[b].c))
            --b;
        size_t p = t;
        if (q[p].c == '-') {
            for (++p; p <= b && IsBlank(q[p].c); ++p) { }
        }
        size_t v = p;
        while (v <= b && IsVisualChar(q[v].c))
            ++v;
        if (v > p && v <= b && q[v].c == ':') {
            for (p = v + 1; p <= b && IsBlank(q[p].c); ++p) { }
        }
        const size_t label = p;
        if (p <= b && q[p].c == '"') {
            for (v = p + 1; v <= b && q[v].c != '"'; ++v) { }
            for (p = v + 1; p <= b && IsBlank(q[p].c); ++p) { }
        }
        entries.push_back({ t, b, i < q.size() ? i : kNone, label, p, ProgramOf(Text(q, p, b)) });
    }
    return entries;
}

// The lists and the "selected:" of a file.
struct ParsedFile {
    std::vector<size_t> lists; // their logical lines
    size_t counting = kNone; // the list that counts: the last
    // The last "selected:", when its value is a number: the number and
    // its characters as read.
    std::optional<long> selected;
    ReadLine selectedValue;
};

ParsedFile Parse(const ResourceLines& lines, bool defaults)
{
    ParsedFile parsed;
    for (size_t k = 0; k < lines.Count(); ++k) {
        const ReadLine q = lines.Read(k);
        const Key key = KeyOf(q, defaults);
        if (key.name == "programs") {
            parsed.lists.push_back(k);
            parsed.counting = k;
        } else if (key.name == "selected") {
            size_t i = key.value;
            while (i < q.size() && IsBlank(q[i].c))
                ++i;
            size_t b = q.size();
            while (b > i && IsBlank(q[b - 1].c))
                --b;
            parsed.selected = i < b ? Index(Text(q, i, b - 1)) : std::nullopt;
            parsed.selectedValue.assign(q.begin() + static_cast<long>(i),
                q.begin() + static_cast<long>(parsed.selected ? b : i));
        }
    }
    return parsed;
}

// ---- the edit ----

class ListEditor {
public:
    ListEditor(std::string_view file, const ListEdit& edit)
        : edit_(edit)
        , lines_(Records(file))
        , endNewline_(file.empty() || file.back() == '\n')
    {
        for (const std::string& folder : edit.folders) {
            mine_.push_back(Folded(folder));
            // The folder beside it, where all of the installs lie.
            const std::string& f = mine_.back();
            const size_t slash = f.rfind('/');
            ours_.push_back(slash == kNone ? f : f.substr(0, slash));
        }
        const std::string label = EntryLabel(edit.label);
        entry_
            = (label.empty() ? "" : "\"" + label + "\"  ") + Escaped(ShellWord(edit.program), true);
    }

    EditResult Run()
    {
        EditResult result;
        ParsedFile parsed = Parse(lines_, false);
        const bool adding = edit_.mode == ListEdit::Mode::Add;
        if (adding && parsed.counting == kNone) {
            // No list: the one XScreenSaver installs goes at the end.
            std::vector<std::string> physical = lines_.Physical();
            const size_t start = physical.size();
            result.newline = !physical.empty() && !endNewline_;
            result.added = edit_.defaults;
            for (std::string& line : Records(edit_.defaults))
                physical.push_back(std::move(line));
            endNewline_ = true;
            result.appended = true;
            lines_ = ResourceLines(physical);
            if (lines_.Count() && lines_.First(lines_.Count() - 1) < start) {
                // The file's last line goes on ("\" at its end): an empty
                // line ends it, or the list would be part of it.
                physical.insert(physical.begin() + static_cast<long>(start), "");
                result.added.insert(0, "\n");
                lines_ = ResourceLines(std::move(physical));
            }
            parsed = Parse(lines_, false);
        }
        const std::vector<std::string>& p = lines_.Physical();
        w_ = p;
        gone_.assign(p.size(), false);

        for (const size_t k : parsed.lists) {
            q_ = lines_.Read(k);
            const Key key = KeyOf(q_, false);
            head_ = key.line;
            entries_ = SplitEntries(q_, key.value);
            const size_t count = entries_.size();
            drop_.assign(count, false);
            const bool counts = k == parsed.counting;
            size_t repl = kNone;
            for (size_t e = 0; e < count; ++e) {
                const bool mine = Below(entries_[e].program, mine_);
                result.mine += mine;
                if (mine && adding && counts && repl == kNone)
                    repl = e;
                else if (mine)
                    drop_[e] = true;
                else if (Below(entries_[e].program, ours_))
                    ++result.ours;
            }
            const bool append = adding && counts && repl == kNone;
            if (adding && counts)
                ++result.ours;
            if (counts && parsed.selected)
                KeepSelected(parsed, repl, append);
            EditList(k, repl, append);
        }

        // The list the installs added goes with their last entry, when it
        // still reads as added.
        if (!result.ours && parsed.counting != kNone && edit_.added) {
            const size_t last = lines_.Last(parsed.counting);
            const std::vector<std::string> added = Records(*edit_.added);
            // The empty lines the add put before the list end the line before.
            size_t lead = 0;
            while (lead < added.size() && added[lead].empty())
                ++lead;
            size_t first = lines_.First(parsed.counting);
            bool same = first >= lead;
            for (size_t j = first - std::min(first, lead); same && j < first; ++j)
                same = !gone_[j] && w_[j].empty();
            if (same)
                first -= lead;
            size_t next = 0;
            for (size_t j = first; same && j <= last; ++j) {
                if (!gone_[j] && (next == added.size() || added[next++] != w_[j]))
                    same = false;
            }
            if (same && next == added.size()) {
                bool tail = true;
                for (size_t j = first; j < gone_.size(); ++j) {
                    if (j <= last)
                        gone_[j] = true;
                    else if (!gone_[j])
                        tail = false;
                }
                if (tail && edit_.addedNewline)
                    endNewline_ = false;
            }
        }

        std::vector<std::string_view> out;
        for (size_t j = 0; j < w_.size(); ++j) {
            if (!gone_[j])
                out.push_back(w_[j]);
            if (const auto a = added_.find(j); a != added_.end())
                out.push_back(a->second);
        }
        for (size_t j = 0; j < out.size(); ++j) {
            result.text += out[j];
            if (j + 1 < out.size() || endNewline_)
                result.text += '\n';
        }
        return result;
    }

private:
    const ReadChar& At(size_t i) const { return q_[i]; }

    // Replaces the file text from place a to place b, both included, with
    // s; the lines between join the first.
    void Replace(Place a, Place b, std::string_view s)
    {
        w_[a.line] = std::string(Head(w_[a.line], a.column)) + std::string(s)
            + std::string(Tail(w_[b.line], b.column + 1));
        for (size_t j = a.line + 1; j <= b.line; ++j)
            gone_[j] = true;
    }

    // "selected:" keeps naming the same entry: the replacing one when that
    // entry goes, none (-1) when nothing replaces it. One past the end stays
    // as far past the end: the new end is not chosen, and a remove gives
    // back the index its add found. A negative zero, which no settings
    // program writes, stays: no other index can stand for it past the end
    // of an empty list, where it names the only entry an add makes, as a
    // choice at random would.
    void KeepSelected(const ParsedFile& parsed, size_t repl, bool append)
    {
        const long count = static_cast<long>(entries_.size());
        long kept = append ? count + 1 : count;
        for (const bool d : drop_)
            kept -= d;
        const long sel = *parsed.selected;
        const ReadLine& v = parsed.selectedValue;
        if (sel == 0 && v.front().c == '-')
            return;
        if (sel >= 0 && sel < count && drop_[static_cast<size_t>(sel)]) {
            const long s = repl == kNone ? -1 : static_cast<long>(repl);
            Replace(v.front().first, v.back().last, std::to_string(s));
            return;
        }
        long delta = 0;
        if (sel >= 0 && sel < count) {
            for (long e = 0; e < sel; ++e)
                delta -= drop_[static_cast<size_t>(e)];
        } else if (sel >= count) {
            delta = kept - count;
        }
        if (delta != 0)
            ShiftSelected(v, delta);
    }

    // Adds delta to the "selected:" value v (not negative, nor the sum):
    // only the digits that change are written, each where it stood (an
    // escaped one still escaped), so that the sign, leading zeros and line
    // joins stay and the opposite shift gives back every byte.
    void ShiftSelected(const ReadLine& v, long delta)
    {
        size_t m = v.front().c == '+' ? 1 : 0;
        while (m + 1 < v.size() && v[m].c == '0')
            ++m;
        const std::string digits = Text(v, m, v.size() - 1);
        const std::string sum = Plus(digits, delta);
        const size_t n = digits.size();
        const size_t shared = std::min(n, sum.size());
        for (size_t i = 0; i < shared; ++i) {
            const ReadChar& c = v[v.size() - shared + i];
            w_[c.last.line][c.last.column] = sum[sum.size() - shared + i];
        }
        // Digits gone from the front, from the right so that the places
        // before stay true; then the new ones in front.
        for (size_t i = n - shared; i-- > 0;)
            Replace(v[m + i].first, v[m + i].last, "");
        if (sum.size() > n) {
            const Place at = v[m].first;
            w_[at.line].insert(at.column, sum.substr(0, sum.size() - n));
        }
    }

    // A line left holding nothing but blanks (and, when trailing, entry
    // ends) goes; when it ended the list, the line before it ends it now.
    void Tidy(size_t j, bool trailing)
    {
        if (gone_[j] || j == head_)
            return;
        std::string_view s = w_[j];
        const bool cr = EndsWith(s, '\r');
        if (cr)
            s.remove_suffix(1);
        const bool cont = !cr && EndsWith(s, '\\');
        if (cont)
            s.remove_suffix(1);
        int seps = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c == '\\' && i + 1 < s.size()) {
                c = s[++i];
                if (c == 'n') {
                    ++seps;
                    continue;
                }
                if (c == 'r' || c == 't')
                    c = ' ';
            } else if (c == '\\')
                continue;
            if (!IsBlank(c))
                return;
        }
        if (seps && !trailing)
            return;
        gone_[j] = true;
        if (cont)
            return;
        size_t p = j - 1;
        while (p > head_ && gone_[p])
            --p;
        if (EndsWith(w_[p], '\\')) {
            w_[p].pop_back();
            if (cr)
                w_[p] += '\r';
        }
    }

    // Whether dropped entry e stands on a line of its own after the "\n"
    // that ends the entry before it, as an entry appended to a list whose
    // last entry had no "\n" is written, and a kept entry starts the next
    // line holding an entry. That "\n" then moves to the start of the next
    // entry, so the line goes whole and the next entry reads as if it had
    // been appended there.
    bool OwnLine(size_t e) const
    {
        if (e == 0 || e + 1 == entries_.size() || drop_[e - 1] || drop_[e + 1]
            || entries_[e - 1].separator == kNone || entries_[e].separator == kNone)
            return false;
        const size_t j = At(entries_[e].first).first.line;
        const ReadChar& before = At(entries_[e - 1].separator);
        const ReadChar& after = At(entries_[e].separator);
        if (before.first.line != j || after.last.line != j || before.last.line != j)
            return false;
        const ReadChar& next = At(entries_[e + 1].first);
        const size_t m = next.first.line;
        const std::vector<std::string>& p = lines_.Physical();
        if (m <= j || !OnlyTabsAndSpaces(Head(p[j], before.first.column))
            || !OnlyTabsAndSpaces(Head(p[m], next.first.column)))
            return false;
        const std::string_view rest = Tail(p[j], after.last.column + 1);
        return EndsWith(rest, '\\') && OnlyTabsAndSpaces(rest.substr(0, rest.size() - 1));
    }

    // Edits list k: drops the entries marked, puts the entry in place of
    // entry repl, or appends it on a line of its own.
    void EditList(size_t k, size_t repl, bool append)
    {
        const size_t count = entries_.size();
        size_t last = kNone;
        for (size_t e = 0; e < count; ++e) {
            if (!drop_[e])
                last = e;
        }
        struct Touched {
            size_t line;
            bool trailing;
        };
        std::vector<Touched> touched;
        for (size_t e = count; e-- > 0;) {
            const EntrySpan& entry = entries_[e];
            if (e == repl)
                Replace(At(entry.label).first, At(entry.last).last, entry_);
            if (!drop_[e])
                continue;
            if (last != kNone && e < last && OwnLine(e)) {
                const size_t j = At(entry.first).first.line;
                const Place next = At(entries_[e + 1].first).first;
                w_[next.line]
                    = std::string(Head(lines_.Physical()[j], At(entry.first).first.column))
                    + std::string(Tail(w_[next.line], next.column));
                gone_[j] = true;
                continue;
            }
            const size_t end = entry.separator != kNone ? entry.separator : entry.last;
            Replace(At(entry.first).first, At(end).last, "");
            touched.push_back({ At(entry.first).first.line, last == kNone || e > last });
        }
        for (const Touched& t : touched)
            Tidy(t.line, t.trailing);
        if (append) {
            size_t j = lines_.Last(k);
            while (gone_[j])
                --j;
            std::string& s = w_[j];
            const bool cr = EndsWith(s, '\r');
            if (cr)
                s.pop_back();
            s += '\\';
            added_[j] = "  "
                + std::string(count && entries_.back().separator == kNone ? "\\n  " : "") + entry_
                + "\\n" + (cr ? "\r" : "");
        }
    }

    const ListEdit& edit_;
    ResourceLines lines_;
    bool endNewline_;
    std::vector<std::string> mine_; // this install folder's spellings, folded
    std::vector<std::string> ours_; // the folders beside them
    std::string entry_; // the entry as written
    std::vector<std::string> w_; // the physical lines as edited
    std::vector<bool> gone_;
    std::map<size_t, std::string> added_; // a line to add after each
    // The list being edited.
    ReadLine q_;
    size_t head_ = 0; // the line its name stands on
    std::vector<EntrySpan> entries_;
    std::vector<bool> drop_;
};

} // namespace

std::string ShellQuoted(std::string_view s)
{
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string ShellWord(std::string_view s)
{
    static constexpr std::string_view kBare
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+,:@%=-";
    for (const char c : s) {
        if (kBare.find(c) == kNone && static_cast<unsigned char>(c) < 0x80)
            return ShellQuoted(s);
    }
    return std::string(s);
}

std::string Escaped(std::string_view s, bool path)
{
    std::string out;
    for (const char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (path && c == '\t')
            out += "\\t";
        else if (path && c == '\r')
            out += "\\r";
        else if (!path && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string EntryLabel(std::string_view label)
{
    std::string out = Escaped(label, false);
    for (char& c : out) {
        if (c == '"')
            c = '\'';
    }
    return out;
}

ResourceFile ReadResourceFile(std::string_view file, bool defaults)
{
    const ResourceLines lines(Records(file));
    const ParsedFile parsed = Parse(lines, defaults);
    ResourceFile out;
    out.selected = parsed.selected.value_or(-1);
    if (parsed.counting == kNone)
        return out;
    out.hasList = true;
    const ReadLine q = lines.Read(parsed.counting);
    for (EntrySpan& e : SplitEntries(q, KeyOf(q, defaults).value))
        out.entries.push_back(
            { Text(q, e.first, e.last), Text(q, e.command, e.last), std::move(e.program) });
    return out;
}

std::string DefaultList(const std::optional<std::string>& appDefaults)
{
    if (!appDefaults)
        return "programs:\n";
    std::string out;
    bool open = false;
    for (std::string& line : Records(*appDefaults)) {
        if (!open) {
            // "*programs:", blanks allowed around the "*" and before the ":".
            size_t i = line.find_first_not_of(" \t");
            if (i == kNone || line[i] != '*')
                continue;
            i = line.find_first_not_of(" \t", i + 1);
            if (i == kNone || line.compare(i, 8, "programs") != 0)
                continue;
            const size_t colon = line.find_first_not_of(" \t", i + 8);
            if (colon == kNone || line[colon] != ':')
                continue;
            open = true;
            line.erase(0, i);
        }
        out += line + "\n";
        if (!EndsWith(line, '\\'))
            return out;
    }
    return open ? out : "programs:\n";
}

EditResult EditList(std::string_view file, const ListEdit& edit)
{
    return ListEditor(file, edit).Run();
}

std::vector<std::string> ListedPrograms(std::string_view file)
{
    const ResourceLines lines(Records(file));
    std::vector<std::string> programs;
    for (const size_t k : Parse(lines, false).lists) {
        const ReadLine q = lines.Read(k);
        for (EntrySpan& e : SplitEntries(q, KeyOf(q, false).value)) {
            if (!e.program.empty() && e.program[0] == '/')
                programs.push_back(std::move(e.program));
        }
    }
    return programs;
}

} // namespace sd::setup
