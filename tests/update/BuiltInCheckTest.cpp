// What the built-in check shows for each of its findings.
#include "update/core/BuiltInCheck.h"

#include <gtest/gtest.h>

namespace {

// Appended after a blank CRLF line to the message of newer and error findings, and shown alone
// when no web check ran; the -dontofferqmupdaterpage cases replace it with other text only while a
// web page is known.
const std::string kUpdaterAdvice = "You may want to install the full QmUpdater application to "
                                   "support more powerful update checking (see link below).";
// The what's-new text whenever the findings bring no what's-new section; the program name is put
// between "the" and "program", so an empty name leaves a double space, as the last dialog case
// expects.
const std::string kFallback = "Please visit the App program web page for more information and to "
                              "learn about the latest features.";

// Findings as after a web check that ran, with the web page, installed version 1.2 and remote
// version file filled in; 1.2 is the version the up-to-date message quotes as (v1.2).
UpdateCheckFindings Web(UpdateCheckStatus status, std::string message = {})
{
    UpdateCheckFindings f;
    f.webPage = "https://example.invalid/app";
    f.version = "1.2";
    f.versionFileRemote = "https://example.invalid/v.txt";
    f.webCheckRan = true;
    f.status = status;
    f.message = std::move(message);
    return f;
}

// Only the web page is set; webCheckRan, status and message stay at their defaults, and the cases
// named "no web check" rely on that.
UpdateCheckFindings NoWeb()
{
    UpdateCheckFindings f;
    f.webPage = "https://example.invalid/app";
    return f;
}

} // namespace

TEST(DecideUpdateOutcome, SilenceFollowsStatusTitleAndOptions)
{
    using K = UpdateOutcomeKind;
    struct Case {
        const char* name;
        UpdateCheckFindings findings;
        std::string title, options;
        K kind;
        std::string shownTitle;
    };
    // With this title an equal result is reported as a message, while an empty or dot title keeps
    // the same result silent.
    const std::string builder = "Update Check for: SdrBuilder";
    // The cases show that a dot title is shown as given when no web check ran, but is replaced by
    // "Update Check for: " plus the program name for newer findings. An option inside a longer
    // word still counts (x-nothingexit), while -show and -SHOWNEW do not count as -shownew.
    // -silenterror silences installed-newer and error results but not a newer one.
    const Case cases[] = {
        { "no web check, empty title", NoWeb(), "", "", K::Silent, "" },
        { "no web check, builder", NoWeb(), builder, "", K::ResultDialog, builder },
        { "no web check, dot title is shown as it is", NoWeb(), ".", "", K::ResultDialog, "." },
        { "equal, empty title", Web(0), "", "", K::Silent, "" },
        { "equal, dot title", Web(0), ".", "", K::Silent, "" },
        { "equal, builder", Web(0), builder, "", K::UpToDateMessage, builder },
        { "equal, -shownew", Web(0), builder, "-shownew -check", K::Silent, "" },
        { "equal, -nothingexit", Web(0), builder, "x-nothingexit", K::Silent, "" },
        { "newer, empty title", Web(1, "A new version"), "", "", K::ResultDialog,
            "Update Check for: App" },
        { "newer, dot title", Web(1, "A new version"), ".", "", K::ResultDialog,
            "Update Check for: App" },
        { "newer, -silenterror", Web(1, "A new version"), builder, "-silenterror", K::ResultDialog,
            builder },
        { "installed newer", Web(2, "newer"), "", "", K::ResultDialog, "Update Check for: App" },
        { "installed newer, -silenterror", Web(2, "newer"), builder, "-silenterror", K::Silent,
            "" },
        { "error", Web(-1, "failed"), builder, "", K::ResultDialog, builder },
        { "error, -silenterror", Web(-1, "failed"), "", "-silenterror", K::Silent, "" },
        { "-show changes nothing", Web(0), builder, "-show", K::UpToDateMessage, builder },
        { "-SHOWNEW is another word", Web(0), builder, "-SHOWNEW", K::UpToDateMessage, builder },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateOutcome o = DecideUpdateOutcome("App", c.title, c.options, c.findings);
        EXPECT_EQ(o.kind, c.kind);
        // A silent outcome has no title to compare, so shownTitle is left empty in those cases and
        // never read.
        if (c.kind != K::Silent) {
            EXPECT_EQ(o.title, c.shownTitle);
        }
    }
}

TEST(DecideUpdateOutcome, UpToDateMessageNamesTheProgramAndVersion)
{
    // The message quotes the findings' version, 1.2, with CRLF line breaks; an empty program name
    // becomes "The program".
    UpdateOutcome o = DecideUpdateOutcome("App", "T", "", Web(0));
    EXPECT_EQ(o.message, "App is up to date (v1.2).\r\n\r\n Update check complete.");
    o = DecideUpdateOutcome("", "T", "", Web(0));
    EXPECT_EQ(o.message, "The program is up to date (v1.2).\r\n\r\n Update check complete.");
}

TEST(DecideUpdateOutcome, DialogTextsAndPages)
{
    struct Case {
        const char* name;
        UpdateCheckFindings findings;
        std::string appName, options;
        std::string message, whatsNew, webPage, updaterPage;
    };
    // The section has a bare LF and ends in CRLF; the expected text turns each LF into CRLF, so
    // "New\r\n" becomes "New\r\r\n".
    UpdateCheckFindings withSection = Web(1, "A new version of App is available (v1.3).");
    withSection.whatsNewSection = "@1.3\nNew\r\n";
    // Newer findings without a web page: the -dontofferqmupdaterpage case below then keeps the
    // updater advice and both page fields stay empty.
    UpdateCheckFindings noPage = Web(1, "new");
    noPage.webPage.clear();
    const std::string page = "https://example.invalid/app";
    const Case cases[] = {
        { "no web check", NoWeb(), "App", "", kUpdaterAdvice, kFallback, page,
            kUpdaterPageAddress },
        { "newer with what's new", withSection, "App", "",
            "A new version of App is available (v1.3).\r\n\r\n" + kUpdaterAdvice,
            "@1.3\r\nNew\r\r\n", page, kUpdaterPageAddress },
        { "error", Web(-1, "Could not download"), "App", "",
            "Could not download\r\n\r\n" + kUpdaterAdvice, kFallback, page, kUpdaterPageAddress },
        { "no updater page, newer", Web(1, "new"), "App", "-dontofferqmupdaterpage",
            "new\r\n\r\nYou can now visit the web page and download the latest update.", kFallback,
            page, "" },
        { "no updater page, installed newer", Web(2, "old"), "App", "-dontofferqmupdaterpage",
            "old\r\n\r\nYou can visit the web page and check for updates manually.", kFallback,
            page, "" },
        { "no updater page and no web page", noPage, "App", "-dontofferqmupdaterpage",
            "new\r\n\r\n" + kUpdaterAdvice, kFallback, "", "" },
        { "empty program name", NoWeb(), "", "", kUpdaterAdvice,
            "Please visit the  program web page for more information and to learn about the latest "
            "features.",
            page, kUpdaterPageAddress },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateOutcome o = DecideUpdateOutcome(c.appName, "T", c.options, c.findings);
        // Every case must open the result dialog; ASSERT stops a case of another kind before its
        // texts are compared.
        ASSERT_EQ(o.kind, UpdateOutcomeKind::ResultDialog);
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.whatsNew, c.whatsNew);
        EXPECT_EQ(o.webPage, c.webPage);
        EXPECT_EQ(o.updaterPage, c.updaterPage);
        // No case supplies an alternative web page, so altWebPage stays empty throughout.
        EXPECT_EQ(o.altWebPage, "");
    }
}
