/*
 * Checks how an X display name loses its screen number and becomes a key fit for a file name.
 * Over-long keys are cut and kept apart by a hash. The display is chosen from the -display option
 * or the DISPLAY variable, read through a swapped-in fake environment.
 */
#include "platform/core/XDisplayName.h"

#include "tests/support/lib/FakeServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sd::platform;

namespace {

// Only what a file name in the runtime folder may safely hold.
bool SafeInFileName(const std::string& key)
{
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '.' || c == '-' || c == '%' || c == '+';
        if (!ok)
            return false;
    }
    // The empty key passes, but no other key may start with ".", which keeps ".", ".." and hidden
    // names out. This is why ".." becomes "%2E.", with only its first dot escaped.
    return key.empty() || key.front() != '.';
}

} // namespace

TEST(XDisplayName, KeysNameTheDisplayWithoutItsScreen)
{
    // Letters, digits, "." and "-" stay in the key; every other byte becomes "%" and two
    // upper-case hex digits. So ":" is %3A, "/" is %2F and "_" is %5F, and "%" itself becomes %25,
    // which keeps "a%3A1" apart from "a:1". Leading zeros go from both numbers, and "unix" or
    // "unix/" before the colon means the local display. A name whose text after its last colon is
    // not a number is only escaped, never shortened.
    const struct {
        std::string name;
        std::string display;
        std::string key;
    } cases[] = {
        { "", "", "" },
        { ":0", ":0", "%3A0" },
        { ":0.0", ":0", "%3A0" },
        { ":12.3", ":12", "%3A12" },
        { "host:1.0", "host:1", "host%3A1" },
        { "host.example-net:1", "host.example-net:1", "host.example-net%3A1" },
        { "unix/:5", ":5", "%3A5" },
        { "unix:5.1", ":5", "%3A5" },
        // Display and screen numbers are numbers, however many zeros lead.
        { ":00", ":0", "%3A0" },
        { ":00.00", ":0", "%3A0" },
        { "unix:000", ":0", "%3A0" },
        { "unix/:007.1", ":7", "%3A7" },
        { ":04243", ":4243", "%3A4243" },
        { ":4243.0", ":4243", "%3A4243" },
        { ":40", ":40", "%3A40" },
        { "host:01.0", "host:1", "host%3A1" },
        // Through SSH forwarding "localhost" is another server.
        { "localhost:10.0", "localhost:10", "localhost%3A10" },
        { "localhost:010", "localhost:10", "localhost%3A10" },
        { "tcp/host:2.0", "tcp/host:2", "tcp%2Fhost%3A2" },
        { "[::1]:3.0", "[::1]:3", "%5B%3A%3A1%5D%3A3" },
        { "host_a:1", "host_a:1", "host%5Fa%3A1" },
        // An escape spelled out stays apart from the byte it stands for.
        { "a%3A1:1", "a%3A1:1", "a%253A1%3A1" },
        { "h\xC3\xB4st:4", "h\xC3\xB4st:4", "h%C3%B4st%3A4" },
        // Not display names: nothing to take off, only escaped.
        { "/tmp/.X11-unix/X1", "/tmp/.X11-unix/X1", "%2Ftmp%2F.X11-unix%2FX1" },
        { "..", "..", "%2E." },
        { ":1.x", ":1.x", "%3A1.x" },
        { ":", ":", "%3A" },
        { "host:", "host:", "host%3A" },
        { "../../x:1", "../../x:1", "%2E.%2F..%2Fx%3A1" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayWithoutScreen(c.name), c.display) << "'" << c.name << "'";
        const std::string key = DisplayKey(c.name);
        EXPECT_EQ(key, c.key) << "'" << c.name << "'";
        // Every key, odd input or not, must pass the file-name check above.
        EXPECT_TRUE(SafeInFileName(key)) << key;
    }
}

TEST(XDisplayName, LongNamesAreCutAndKeptApartByAHash)
{
    // The 300-byte host is cut to 31 letters, then "+", then a 16-character hash, 48 bytes in all.
    // The slashes keep only ten "%2F" escapes (30 bytes), because an 11th would end mid-escape.
    const std::string host(300, 'h');
    const std::string slashes(200, '/');
    const struct {
        std::string name;
        std::string prefix; // the key starts with it, then "+" and the hash
    } cases[] = {
        { host + ":1.0", std::string(31, 'h') },
        { slashes + ":1", "%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F" }, // never half an escape
        { std::string(100000, ':'), "%3A%3A%3A%3A%3A%3A%3A%3A%3A%3A" },
        { std::string(47, 'x') + ":1", std::string(31, 'x') },
    };
    for (const auto& c : cases) {
        const std::string key = DisplayKey(c.name);
        // 47 "x" plus ":1" escapes to 50 bytes and is cut, while 44 "y" plus ":1" escapes to 48
        // bytes and stays whole.
        EXPECT_LE(key.size(), kMaxDisplayKey) << key;
        EXPECT_TRUE(SafeInFileName(key)) << key;
        // Asserted, so a wrong prefix stops the case before the length check gives a second,
        // misleading failure.
        ASSERT_EQ(key.substr(0, c.prefix.size() + 1), c.prefix + "+") << key;
        EXPECT_EQ(key.size(), c.prefix.size() + 1 + 16) << key;
    }
    // The screen number does not count, anything else does.
    EXPECT_EQ(DisplayKey(host + ":1.0"), DisplayKey(host + ":1"));
    EXPECT_NE(DisplayKey(host + ":1"), DisplayKey(host + ":2"));
    EXPECT_NE(DisplayKey(host + ":1"), DisplayKey(host + "x:1"));
    // At the limit a key is still whole.
    const std::string fits = std::string(44, 'y') + ":1";
    EXPECT_EQ(DisplayKey(fits), std::string(44, 'y') + "%3A1");
}

TEST(XDisplayName, TheDisplayOptionWinsOverTheVariable)
{
    sd::test::FakeEnvironment env;
    // The override routes environment reads to the fake for this scope, so each case sets DISPLAY
    // without touching the process's own variables.
    ScopedOverride<Environment> useEnv(env);
    const struct {
        std::vector<std::string> arguments;
        const char* variable; // nullptr: DISPLAY unset
        std::string display;
    } cases[] = {
        { { "Sundrift", "/s" }, ":3", ":3" },
        { { "Sundrift", "-display", ":7.0", "/s" }, ":3", ":7.0" },
        { { "Sundrift", "--display", "host:8" }, ":3", "host:8" },
        { { "Sundrift", "-display", ":7", "-display", ":9" }, ":3", ":9" },
        { { "Sundrift", "-display" }, ":3", ":3" },
        { { "Sundrift", "-display", "" }, ":3", ":3" },
        { { "Sundrift", "-display=:7" }, ":3", ":3" },
        { { "Sundrift", "-display", ":7" }, nullptr, ":7" },
        { { "Sundrift", "/window" }, nullptr, "" },
        { { "Sundrift" }, "", "" },
    };
    for (const auto& c : cases) {
        // Cleared for every case, so a DISPLAY set earlier cannot leak into a case that expects it
        // unset.
        env.vars.clear();
        if (c.variable)
            env.vars["DISPLAY"] = c.variable;
        NoteProgramArguments(c.arguments);
        EXPECT_EQ(ProgramDisplayName(), c.display)
            << c.arguments.back() << " DISPLAY " << (c.variable ? c.variable : "unset");
    }
    // The noted arguments persist between calls. An empty list drops the remembered option, so
    // only the variable counts afterwards.
    NoteProgramArguments({});
    env.vars["DISPLAY"] = ":4";
    EXPECT_EQ(ProgramDisplayName(), ":4") << "an empty list forgets the option";
}
