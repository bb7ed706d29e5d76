// How the display program starts Qt: a carried program uses its own plugins
// and the xcb platform whatever QT_QPA_PLATFORM says; any other starts Qt as
// Qt would.
#include "display/core/CarriedStart.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using sd::display::PlanQtStart;
using sd::display::RunsCarried;
using Args = std::vector<std::string>;

// RunsCarried needs both a file named qt.conf and a folder named plugins in the given folder; of
// the four combinations, only both present counts as carried, an empty path never does, and a
// folder that merely has the qt.conf name does not count.
TEST(CarriedStart, CarriedWhenQtConfAndPluginsLieBesideTheProgram)
{
    struct Case {
        bool qtConf, plugins, carried;
    };
    for (const Case c : { Case { true, true, true }, Case { true, false, false },
             Case { false, true, false }, Case { false, false, false } }) {
        sd::test::TempDir dir;
        if (c.qtConf)
            dir.Write("qt.conf", "[Paths]\nPlugins = plugins\n");
        if (c.plugins)
            dir.MakeDir("plugins");
        // The streamed flags name the failing combination, since the loop otherwise gives no clue
        // which case broke.
        EXPECT_EQ(RunsCarried(dir.path()), c.carried) << c.qtConf << c.plugins;
    }
    EXPECT_FALSE(RunsCarried(""));
    // A folder named qt.conf is no configuration.
    sd::test::TempDir dir;
    dir.MakeDir("qt.conf");
    dir.MakeDir("plugins");
    EXPECT_FALSE(RunsCarried(dir.path()));
}

TEST(CarriedStart, NotCarriedLeavesQtAlone)
{
    for (const std::optional<std::string>& platform :
        { std::optional<std::string>(), std::optional<std::string>("wayland") }) {
        // Unset and "wayland" give the same result here: the arguments are passed through
        // untouched, there is no plugin folder and no notice, so QT_QPA_PLATFORM stays in Qt's
        // hands.
        const auto start = PlanQtStart({ "/b/Sundrift", "/c" }, "/b", false, platform);
        EXPECT_EQ(start.arguments, (Args { "/b/Sundrift", "/c" }));
        EXPECT_EQ(start.pluginFolder, "");
        EXPECT_EQ(start.notice, "");
    }
}

TEST(CarriedStart, CarriedUsesXcbAndItsOwnPlugins)
{
    struct Case {
        std::optional<std::string> platform;
        std::string chosen;
        bool notice;
    };
    // Only an unset, empty or exact "xcb" value, or "xcb" followed by ":" options, is accepted
    // without a notice. Anything else, including a list that contains xcb ("wayland;xcb") or a
    // name that only starts with it ("xcbx"), is replaced by plain "xcb" and produces the notice.
    const Case cases[] = {
        { std::nullopt, "xcb", false },
        { "", "xcb", false },
        { "xcb", "xcb", false },
        // Qt's platform options go with it.
        { "xcb:nomitshm", "xcb:nomitshm", false },
        { "wayland", "xcb", true },
        { "wayland;xcb", "xcb", true },
        { "offscreen", "xcb", true },
        { "xcbx", "xcb", true },
        { "no such platform", "xcb", true },
    };
    for (const Case& c : cases) {
        const auto start = PlanQtStart({ "/i/Sundrift", "/s" }, "/i", true, c.platform);
        // The two switches are appended after the caller's own arguments; the plugin path is the
        // program folder plus "/plugins/platforms", so "/i" gives "/i/plugins/platforms", while
        // pluginFolder is "/i/plugins".
        EXPECT_EQ(start.arguments,
            (Args { "/i/Sundrift", "/s", "-platform", c.chosen, "-platformpluginpath",
                "/i/plugins/platforms" }))
            << c.platform.value_or("(unset)");
        EXPECT_EQ(start.pluginFolder, "/i/plugins");
        if (c.notice) {
            EXPECT_EQ(start.notice,
                "Sundrift: QT_QPA_PLATFORM names \"" + *c.platform
                    + "\", which this installation does not carry; using xcb");
        } else {
            EXPECT_EQ(start.notice, "") << c.platform.value_or("(unset)");
        }
    }
    // Given last, they win over a platform named on the command line.
    const auto start = PlanQtStart({ "/i/Sundrift", "-platform", "wayland" }, "/i", true, {});
    EXPECT_EQ(start.arguments,
        (Args { "/i/Sundrift", "-platform", "wayland", "-platform", "xcb", "-platformpluginpath",
            "/i/plugins/platforms" }));
}
