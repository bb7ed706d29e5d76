/*
 * Backs the collection header: where an entry's label lies in its path, the entries themselves,
 * wildcard matching, file times and the duplicate-label table. An entry either owns its label text
 * or records the label's span inside its own path, and must copy that span out (KeepLabel) before
 * the path changes. A WildcardPattern sorts its pattern into a kind once, and only the general
 * kind walks the name byte by byte. LabelSet probes linearly on stored hashes and reads a label
 * back through the owner's callback only when two hashes agree.
 */
#include "KoConfigManager.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
size_t SequenceLength(unsigned char lead)
{
    // Bytes 0xF8 to 0xFF fall through to the 0xE0 test and give 1, as do continuation bytes such
    // as 0x80; 0xE3 gives 3.
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

FILETIME ToFileTime(const struct timespec& ts)
{
    // Counts 100-nanosecond ticks from the file-time epoch. For example, tv_sec 1 and tv_nsec 500
    // add 10000000 + 5 ticks to the offset.
    const std::uint64_t ticks = sd::kFileTimeUnixEpoch
        + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ULL
        + static_cast<std::uint64_t>(ts.tv_nsec) / 100ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<std::uint32_t>(ticks);
    ft.dwHighDateTime = static_cast<std::uint32_t>(ticks >> 32);
    return ft;
}

} // namespace

namespace sd::detail {

// Where the label of RelativePathLabel lies in the path, "/" of mode 1 left
// out: [start, start + size).
LabelSpan FindLabelSpan(std::string_view path, std::string_view baseFolder, int labelMode)
{
    // The path counts up to its first NUL byte.
    const size_t n = std::min(path.size(), path.find('\0'));
    size_t start = 0;
    size_t end = n;
    if (baseFolder.empty()) {
        // Each separator moves start past itself and resets end, so the first dot after the last
        // separator ends the label: "a.b/c.d.e" gives start 4, end 5, label "c".
        for (size_t i = 0; i < n; ++i) {
            if (path[i] == '/' || path[i] == '\\') {
                start = i + 1;
                end = n;
            } else if (path[i] == '.' && end == n) {
                end = i;
            }
        }
    } else {
        // A base longer than the path gives start 0. In mode 2, path "/x/base/sub/f.txt" with base
        // "/x/base" starts at 7, backs up to 3 and yields "base/sub/f"; mode 0 yields "sub/f".
        start = baseFolder.size() <= n ? baseFolder.size() : 0;
        const size_t dot = path.substr(0, n).find('.', start);
        end = dot == std::string_view::npos ? n : dot;
        if (start > 0 && labelMode == 2) {
            if (start < n && path[start] == '/')
                --start;
            while (start > 0 && path[start - 1] != '/')
                --start;
        }
    }
    if (start < n && path[start] == '/')
        ++start;
    // The size is 0 when a dot follows the start at once, as in "/dir/.profile".
    return { start, end > start ? end - start : 0 };
}

} // namespace sd::detail

std::string RelativePathLabel(std::string_view path, std::string_view baseFolder, int labelMode)
{
    const sd::detail::LabelSpan span = sd::detail::FindLabelSpan(path, baseFolder, labelMode);
    std::string label(path.substr(span.start, span.size));
    if (labelMode == 1)
        label += '/';
    return label;
}

ConfigEntry::ConfigEntry(std::string path, const std::string& labelBaseFolder, int labelMode)
{
    if (labelMode == 1) {
        label_ = RelativePathLabel(path, labelBaseFolder, labelMode);
    } else {
        // The label is a piece of the path: kept as its place there, which
        // saves an allocation per entry of a large scan.
        const sd::detail::LabelSpan span
            = sd::detail::FindLabelSpan(path, labelBaseFolder, labelMode);
        labelStart_ = span.start;
        labelSize_ = span.size;
        labelInPath_ = true;
    }
    path_ = std::move(path);
}

void ConfigEntry::SetPath(const std::string& path)
{
    // The label span points into the old path, so the label is copied out before the path is
    // replaced.
    KeepLabel();
    path_ = path;
}

void ConfigEntry::KeepLabel()
{
    if (!labelInPath_)
        return;
    label_ = std::string(Label());
    labelInPath_ = false;
}

std::string ConfigEntry::GetFolder() const
{
    // Split at the last "/" only: blanks at the ends of folder names are legal.
    const size_t slash = path_.rfind('/');
    return slash == std::string::npos ? std::string() : path_.substr(0, slash);
}

void ConfigEntry::SetFolder(const std::string& folder)
{
    KeepLabel();
    path_ = folder + "/dummyfile.txt";
}

namespace sd {

bool MatchesWildcard(std::string_view name, std::string_view pattern)
{
    return WildcardPattern(pattern).Matches(name);
}

WildcardPattern::WildcardPattern(std::string_view pattern)
    : text_(pattern)
{
    if (pattern.empty() || pattern[0] != '*')
        return;
    const std::string_view rest = pattern.substr(1);
    // "*", "**" and "*.*" all match every name, including names without a dot.
    if (rest.empty() || rest == "*" || rest == ".*") {
        kind_ = Kind::All;
    } else if (rest.find_first_of("*?") == std::string_view::npos) {
        // The common "*.jpg": the names that end in the rest.
        kind_ = Kind::Suffix;
        text_ = rest;
        last_ = FoldAscii(rest.back());
    }
}

bool WildcardPattern::MatchesGeneral(std::string_view name) const
{
    const std::string_view pattern = text_;
    // Greedy matching with one backtrack point: the last "*" seen.
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            // The clip to the remaining length keeps a sequence cut off at the end of the name
            // from stepping past it.
            n += std::min(SequenceLength(static_cast<unsigned char>(name[n])), name.size() - n);
        } else if (p < pattern.size() && sd::FoldAscii(pattern[p]) == sd::FoldAscii(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // On a mismatch, the last "*" absorbs one more byte of the name and matching resumes
            // just after that star.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool IsSkippedSubfolderName(std::string_view name)
{
    static constexpr std::string_view kSkipped[]
        = { "Junk", "JUNK", "junk", "Old", "OLD", "old", "Disabled" };
    for (std::string_view skipped : kSkipped)
        if (name == skipped)
            return true;
    return false;
}

FILETIME LastWriteTimeOf(const std::string& path)
{
    struct stat st { };
    // An embedded NUL would make c_str() name a shorter path, so such a path gets a zero time
    // instead.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return {};
    return ToFileTime(st.st_mtim);
}

namespace detail {

bool LabelSet::Insert(
    std::string_view label, std::uint32_t index, LabelOf labelOf, const void* owner)
{
    // Growing before the probe keeps the table at most half full, so the probe loop below always
    // meets a free slot and ends.
    if ((used_ + 1) * 2 > slots_.size())
        Grow();
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>()(label));
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.indexPlusOne == 0) {
            slot = { index + 1, hash };
            ++used_;
            return true;
        }
        // Labels are compared only when the hashes agree, which saves a call through labelOf for
        // most probes.
        if (slot.hash == hash && labelOf(owner, slot.indexPlusOne - 1) == label)
            return false;
    }
}

void LabelSet::Clear()
{
    // An empty table skips the fill, which matters for repeated Clear calls on a large table.
    if (used_ == 0)
        return;
    std::fill(slots_.begin(), slots_.end(), Slot());
    used_ = 0;
}

void LabelSet::Grow()
{
    // The size starts at 64 and doubles, so it stays a power of two for the mask. Slots are
    // re-placed by their stored hash, without reading any label.
    std::vector<Slot> grown(std::max<size_t>(64, slots_.size() * 2));
    const size_t mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.indexPlusOne == 0)
            continue;
        size_t i = slot.hash & mask;
        while (grown[i].indexPlusOne != 0)
            i = (i + 1) & mask;
        grown[i] = slot;
    }
    slots_.swap(grown);
}

} // namespace detail
} // namespace sd
