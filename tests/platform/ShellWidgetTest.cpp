#include "platform/qt/Shell.h"

#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace std::chrono_literals;
using sd::platform::Shell;
using sd::test::WaitFor;

namespace {

Shell& RealShell()
{
    return sd::platform::DefaultService<Shell>();
}

TEST(Shell, StartedProgramsRunFromTheirArgumentListAndAreCollected)
{
    sd::test::TempDir dir;
    const std::string marker = dir / "marker; rm -rf x";
    const pid_t pid = RealShell().StartProgram({ sd::test::kTestChild, "touch:" + marker }, true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }));
    EXPECT_TRUE(WaitFor([&] { return !sd::test::Alive(pid); })) << "the ended child stays a zombie";

    // Collected once it ends, without events and without another start.
    const pid_t quick = RealShell().StartProgram({ sd::test::kTestChild }, false);
    ASSERT_GT(quick, 0);
    const auto until = std::chrono::steady_clock::now() + sd::test::kPatience;
    while (sd::test::Alive(quick) && std::chrono::steady_clock::now() < until)
        usleep(5000);
    EXPECT_FALSE(sd::test::Alive(quick)) << "the ended child stays a zombie";
}

TEST(Shell, RefusesWhatCannotBeStarted)
{
    EXPECT_EQ(RealShell().StartProgram({}, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ "" }, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ "/no/such/program" }, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ "sd-no-such-program-anywhere" }, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ sd::test::kTestChild, std::string("a\0b", 3) }, true), -1);
}

TEST(Shell, OpensOnlyAbsolutePathsAndWebAddresses)
{
    // Refused before anything reaches the desktop.
    for (const char* target :
        { "", "relative/file.txt", "ftp://example.com/x", "file:///etc/passwd",
            "javascript:alert(1)", "mailto:someone@example.com", "http://[bad" }) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(RealShell().OpenDocument(target));
    }
    struct Case {
        const char* text;
        bool web;
    };
    for (const Case& c : { Case { "http://a", true }, Case { "HTTPS://a", true },
             Case { "https:/a", false }, Case { "ftp://a", false }, Case { " http://a", false } })
        EXPECT_EQ(sd::platform::IsWebAddress(c.text), c.web) << c.text;
}

class ScriptedShell : public Shell {
public:
    bool opens = false;
    std::vector<std::string> opened;
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string& target) override
    {
        opened.push_back(target);
        return opens;
    }
};

TEST(Shell, WhereNothingOpensATargetAMessageNamesIt)
{
    sd::test::TempDir dir;
    const std::string folder = dir.MakeDir("Output Builds");
    const std::string file = dir.Write("Help.html", "<p>help</p>");
    struct Case {
        std::string target;
        const char* what;
    };
    for (const Case& c : { Case { folder, "the folder" }, Case { file, "the file" },
             Case { "https://example.com/a?b=c", "the web address" } }) {
        for (const bool opens : { true, false }) {
            SCOPED_TRACE(c.target + (opens ? ", opened" : ", not opened"));
            ScriptedShell shell;
            shell.opens = opens;
            sd::platform::ScopedOverride<Shell> useShell(shell);
            sd::test::RecordingMessageBoxes messages;
            sd::platform::ScopedOverride<sd::platform::MessageBoxes> useMessages(messages);
            EXPECT_EQ(sd::platform::OpenDocumentOrTell(c.target, "Title"), opens);
            EXPECT_EQ(shell.opened, std::vector<std::string> { c.target });
            if (opens) {
                EXPECT_TRUE(messages.shown.empty());
                continue;
            }
            ASSERT_EQ(messages.shown.size(), 1u);
            const sd::platform::MessageRequest& shown = messages.shown[0];
            EXPECT_NE(shown.text.find("\n" + c.target + "\n"), std::string::npos) << shown.text;
            EXPECT_NE(shown.text.find(c.what), std::string::npos) << shown.text;
            EXPECT_EQ(shown.caption, "Title");
        }
    }
}

} // namespace
