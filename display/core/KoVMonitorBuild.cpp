/*
 * Builds the cell list from the display settings, either from the advanced tiling lines or from
 * the monitor rectangles. Each tiling line is parsed into seven saturated integers plus flags and
 * offset by the desktop's top-left corner; each monitor becomes a whole cell or a grid. Every
 * rectangle is shrunk by the margins first and then mapped into the window, and adjacent cells are
 * merged at the end unless merging is turned off.
 */
#include "display/core/KoVMonitorBuild.h"

#include "common/core/FormText.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// The integer at the front of a field: leading blanks, an optional sign,
// digits up to the first non-digit. A user's text may hold any number of
// digits, so the value saturates at the 32-bit range instead of wrapping.
int FieldToInt(std::string_view text)
{
    size_t pos = 0;
    // Skips spaces and the control characters from '\t' to '\r'.
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    // The cap is INT_MAX + 1 so that "-2147483648" negates to exactly INT_MIN; "99999999999" stops
    // at 2147483648 and is clamped to 2147483647.
    constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<int>::max()) + 1;
    std::int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = std::min(kLimit, value * 10 + (text[pos] - '0'));
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<std::int64_t>(
        value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int SaturatingAdd(int a, int b)
{
    // The sum is taken in 64 bits, so INT_MAX + 1 gives INT_MAX instead of wrapping.
    return static_cast<int>(std::clamp<std::int64_t>(
        std::int64_t(a) + b, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

bool ParseCustomTilingLine(std::string_view line, int& virtualMonitor, int& left, int& top,
    int& width, int& height, int& hsplit, int& vsplit, std::string& flags)
{
    int* const fields[] = { &virtualMonitor, &left, &top, &width, &height, &hsplit, &vsplit };
    std::string rest(line);
    std::string token;
    for (int* field : fields) {
        // When the text runs out before the seventh field, the line is rejected.
        if (rest.empty())
            return false;
        SplitFirstToken(rest, token, ",", true);
        *field = FieldToInt(token);
    }
    // Whatever follows the seventh comma becomes the flags.
    flags = rest; // trimmed by the split
    return true;
}

void BuildVirtualMonitors(KoVMonitorManager& monitors, const IDisplayOptions& options,
    const VMonitorScreens& screens, const VMonitorSplit& split)
{
    monitors.Clear();
    const bool dontMerge = options.Bool("acCheckBoxDontMergeCells");
    // Dropping the whole cell only applies when merging is off.
    const bool noWholeCell = dontMerge && options.Bool("acCheckBoxNoMergeNotEvenFull");
    const bool margins = options.Bool("acCheckGroupBoxMonitorMargins");
    const int marginX = margins ? options.Int("acNumberEditMonMarginX") : 0;
    const int marginY = margins ? options.Int("acNumberEditMonMarginY") : 0;

    // The margins apply in desktop coordinates, before the mapping to the window, so they shrink
    // with the window's scale.
    const auto prepare = [&](int& left, int& top, int& width, int& height) {
        if (margins)
            ShrinkRectByMargins(left, top, width, height, marginX, marginY);
        if (screens.mapToWindow)
            screens.mapToWindow(left, top, width, height);
    };

    const std::string tiling = options.Text("MemoAdvancedCustomTiling");
    if (options.Bool("acCheckGroupBoxAdvancedMonitorTiling") && !tiling.empty()) {
        const std::vector<std::string> lines = options.Lines("MemoAdvancedCustomTiling");
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // Skipped lines still advance i, so a later line's -1 id counts them.
            if (line.size() >= 2 && line.compare(0, 2, "//") == 0)
                continue;
            int id = 0, left = 0, top = 0, width = 0, height = 0, hsplit = 0, vsplit = 0;
            std::string flags;
            if (!ParseCustomTilingLine(line, id, left, top, width, height, hsplit, vsplit, flags))
                continue;
            // Tiling coordinates are relative to the desktop's top-left corner; the add saturates
            // so that large user values cannot wrap.
            left = SaturatingAdd(left, screens.desktop.left);
            top = SaturatingAdd(top, screens.desktop.top);
            prepare(left, top, width, height);
            if (id == -1)
                id = static_cast<int>(std::min<size_t>(i, std::numeric_limits<int>::max()));
            monitors.AddSplitVMonitors(
                noWholeCell, left, top, width, height, hsplit, vsplit, id, flags);
        }
    } else {
        for (size_t k = 0; k < screens.monitors.size(); ++k) {
            VRect r = screens.monitors[k];
            prepare(r.left, r.top, r.width, r.height);
            // The overlap test runs after the margins and mapping, against the cells of the
            // earlier monitors.
            if (monitors.OverlapsAny(r.left, r.top, r.width, r.height))
                continue; // a clone of a monitor already used
            const int id = static_cast<int>(k);
            if (split.splitMonitors)
                monitors.AddSplitVMonitors(noWholeCell, r.left, r.top, r.width, r.height,
                    split.splitColumns, split.splitRows, id, std::string());
            else
                monitors.AddVMonitor(
                    r.left, r.top, r.width, r.height, 1, 1, false, id, true, std::string());
        }
    }
    // Merging comes last so that it sees the cells from every line or monitor.
    if (!dontMerge)
        monitors.MergeAdjacentVMonitors();
}

std::string CutLayoutText()
{
    return "Cell layout cut at " + std::to_string(KoVMonitorManager::kMaxCells)
        + " cells: the monitor splitting or tiling lines ask for more; fewer or coarser splits "
          "use all of it";
}
