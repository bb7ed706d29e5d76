// The production shell on X: QDesktopServices hands a document to the
// desktop's opener, which Qt looks for on the search path (the offscreen
// platform opens nothing). Where there is none, the user is told where the
// document is.
#include "platform/qt/Shell.h"

#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>

using sd::test::WaitFor;

namespace {

// The search path for the test's lifetime.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path)
    {
        if (const char* old = std::getenv("PATH"))
            saved_ = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath()
    {
        if (saved_)
            ::setenv("PATH", saved_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::string> saved_;
};

// The folder that holds the opener, one for the whole run: Qt keeps the
// launcher it found by its path, also when the test runs again.
const sd::test::TempDir& OpenerHome()
{
    static const sd::test::TempDir home;
    return home;
}

TEST(Shell, TheDesktopsOpenerIsFoundOnTheSearchPath)
{
    sd::test::TempDir dir;
    const std::string bin = OpenerHome().MakeDir("bin");
    std::filesystem::remove(bin + "/xdg-open");
    const std::string target = dir.Write("Help file.html", "<p>help</p>");
    sd::test::RecordingMessageBoxes messages;
    sd::platform::ScopedOverride<sd::platform::MessageBoxes> useMessages(messages);

    // No opener anywhere on the path: Qt finds no launcher, and says so only
    // on standard error; the user is told where the file is.
    {
        ScopedPath path(bin);
        EXPECT_FALSE(sd::platform::OpenDocumentOrTell(target));
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_NE(messages.shown[0].text.find(target), std::string::npos);
    }

    // An opener there takes the file's address (Qt keeps the launcher it
    // found, so this comes second).
    messages.shown.clear();
    const std::string opened = dir / "opened";
    const std::string opener = OpenerHome().Write("bin/xdg-open",
        "#!/bin/sh\nprintf '%s' \"$1\" >'" + opened + ".part' && mv '" + opened + ".part' '"
            + opened + "'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    {
        ScopedPath path(bin + ":/usr/bin:/bin");
        EXPECT_TRUE(sd::platform::OpenDocumentOrTell(target));
    }
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(opened); }));
    std::ifstream in(opened);
    const std::string url((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(url, QUrl::fromLocalFile(QString::fromStdString(target)).toEncoded().toStdString());
}

} // namespace
