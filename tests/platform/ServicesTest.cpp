/*
 * Checks the service lookup and a few production services: Get<T>() returns the production service
 * unless a ScopedOverride puts a fake in its place, and overrides stack and unwind with scope.
 * Further tests pin how environment names are matched, what the production services report on this
 * machine, the default answer of message boxes without a GUI, and the repeatability and range of
 * Random15.
 */
#include "platform/core/Random.h"
#include "platform/core/Services.h"
#include "tests/support/lib/FakeServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace sd::platform;

TEST(Services, OverrideIsScopedAndNests)
{
    // Read before any override, so the last check proves that the override scopes unwinding
    // restored the production service.
    const std::string real = Get<ProgramInfo>().ProgramFilePath();
    {
        sd::test::FakeProgramInfo a;
        a.path = "/a/prog";
        ScopedOverride<ProgramInfo> oa(a);
        EXPECT_EQ(Get<ProgramInfo>().ProgramFilePath(), "/a/prog");
        {
            sd::test::FakeProgramInfo b;
            b.path = "/b/prog";
            ScopedOverride<ProgramInfo> ob(b);
            EXPECT_EQ(Get<ProgramInfo>().ProgramFilePath(), "/b/prog");
        }
        EXPECT_EQ(Get<ProgramInfo>().ProgramFilePath(), "/a/prog");
    }
    EXPECT_EQ(Get<ProgramInfo>().ProgramFilePath(), real);
    // Known with or without /proc.
    EXPECT_TRUE(std::filesystem::exists(real)) << real;
}

TEST(Services, EnvironmentPrefersExactNameThenIgnoresCase)
{
    setenv("SdTestVar", "mixed", 1);
    EXPECT_EQ(Get<Environment>().Get("SdTestVar"), "mixed");
    // No variable is named SDTESTVAR yet, so this only succeeds through the case-insensitive
    // fallback.
    EXPECT_EQ(Get<Environment>().Get("SDTESTVAR"), "mixed");
    setenv("SDTESTVAR", "upper", 1);
    // Once both spellings exist, the exact match wins over the fallback.
    EXPECT_EQ(Get<Environment>().Get("SDTESTVAR"), "upper");
    EXPECT_EQ(Get<Environment>().Get(""), std::nullopt);
    EXPECT_EQ(Get<Environment>().Get("A=B"), std::nullopt);
    unsetenv("SdTestVar");
    unsetenv("SDTESTVAR");
    EXPECT_EQ(Get<Environment>().Get("SdTestVar"), std::nullopt);
}

TEST(Services, ProductionDefaultsOfTheMachine)
{
    EXPECT_TRUE(Get<OsInfo>().IsVistaOrLater());
    EXPECT_EQ(Get<Registry>().ReadString("SOFTWARE\\Any", "InstallLocation"), std::nullopt);
    EXPECT_EQ(Get<SpecialFolders>().Path(csidl::kDrives), "");
    EXPECT_EQ(Get<SpecialFolders>().Path(csidl::kFavorites), "");
    EXPECT_FALSE(Get<SpecialFolders>().Path(csidl::kPersonal).empty());
    EXPECT_GT(Get<Clock>().UnixTime(), 1600000000);
}

TEST(Services, MessageBoxesWithoutGuiAnswerTheDefault)
{
    MessageRequest r{"text", "Confirmation", MsgButtons::YesNo, MsgIcon::Question, MsgResult::No};
    EXPECT_EQ(DefaultService<MessageBoxes>().Show(r), MsgResult::No);

    sd::test::RecordingMessageBoxes rec;
    rec.answers = {MsgResult::Yes};
    ScopedOverride<MessageBoxes> o(rec);
    EXPECT_EQ(Get<MessageBoxes>().Show(r), MsgResult::Yes);
    // The recorder has one scripted answer; once it is used up, the request's default, No, comes
    // back.
    EXPECT_EQ(Get<MessageBoxes>().Show(r), MsgResult::No);
    ASSERT_EQ(rec.shown.size(), 2u);
    EXPECT_EQ(rec.shown[0].caption, "Confirmation");
}

TEST(Random15, SameSeedSameSequenceAndFifteenBitRange)
{
    Random15 a, b;
    a.Seed(12345);
    b.Seed(12345);
    // low starts at the top and high at zero, so the final checks only pass if the sequence
    // reaches both ends of 0..kMax.
    int low = Random15::kMax, high = 0;
    for (int i = 0; i < 100000; ++i) {
        int x = a.Next();
        ASSERT_EQ(x, b.Next());
        ASSERT_GE(x, 0);
        ASSERT_LE(x, Random15::kMax);
        low = std::min(low, x);
        high = std::max(high, x);
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, Random15::kMax);
}
