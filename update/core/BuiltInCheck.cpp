/*
 * Gathers what an update check learns and turns it into what to show. GatherUpdateFindings reads
 * the registration from the scan folder and, when the options allow it, runs the web version
 * check, filling UpdateCheckFindings. DecideUpdateOutcome then maps those findings, the title and
 * the option words to a silent result, an up-to-date message or a result dialog. The two functions
 * share no state: the findings pass from the first to the second, so gathering can block on the
 * network while deciding stays pure.
 */
#include "BuiltInCheck.h"

#include "UpdaterCall.h"
#include "UpdaterLookup.h"

namespace {

bool HasWord(const std::string& options, const char* word)
{
    // Plain substring search anywhere in the option text, with no regard for separators.
    return options.find(word) != std::string::npos;
}

} // namespace

UpdateCheckFindings GatherUpdateFindings(const std::string& appName, const std::string& scanFolder,
    const std::string& options, const sd::update::DownloadSettings& settings)
{
    UpdateCheckFindings f;
    ReadUpdateRegistration(scanFolder, f.webPage, f.version, f.versionFileRemote);
    // With no remote version file registered, the findings keep webCheckRan false and status 0.
    if (!HasWord(options, "-nohelperweb") && !f.versionFileRemote.empty()) {
        f.webCheckRan = true;
        // The check fills these two, but the findings do not keep them.
        std::string remoteVersion;
        std::string whatsNewFull;
        f.status = WebVersionCheck(appName, f.versionFileRemote, f.version, f.webPage, f.message,
            remoteVersion, whatsNewFull, f.whatsNewSection, settings);
    }
    return f;
}

UpdateOutcome DecideUpdateOutcome(const std::string& appName, const std::string& title,
    const std::string& options, const UpdateCheckFindings& findings)
{
    UpdateOutcome outcome;
    outcome.title = title;
    const bool offerUpdaterPage = !HasWord(options, "-dontofferqmupdaterpage");
    // Stays 0 when no web check ran, so the closing text then depends only on the updater page
    // offer and the web page.
    UpdateCheckStatus status = 0;
    if (findings.webCheckRan) {
        status = findings.status;
        // A title of "" or "." silences the up-to-date case and asks for the automatic title
        // otherwise.
        const bool titleSilent = title.empty() || title == ".";
        if (status == 0) {
            if (HasWord(options, "-shownew") || HasWord(options, "-nothingexit") || titleSilent)
                return outcome;
            outcome.kind = UpdateOutcomeKind::UpToDateMessage;
            outcome.message = (appName.empty() ? std::string("The program") : appName)
                + " is up to date (v" + findings.version + ").\r\n\r\n Update check complete.";
            return outcome;
        }
        // Status 1 is never silenced here; any other nonzero status is, under -silenterror.
        if (status != 1 && HasWord(options, "-silenterror"))
            return outcome;
        if (titleSilent)
            outcome.title = AutomaticUpdateTitle(appName);
    }
    if (outcome.title.empty())
        return outcome;

    outcome.kind = UpdateOutcomeKind::ResultDialog;
    outcome.whatsNew = !findings.whatsNewSection.empty() ? ConvertLfToCrLf(findings.whatsNewSection)
                                                         : "Please visit the " + appName
            + " program web page for more information and to learn about the latest features.";
    if (!findings.message.empty())
        outcome.message = findings.message + "\r\n\r\n";
    if (offerUpdaterPage || findings.webPage.empty())
        outcome.message += "You may want to install the full QmUpdater application to support "
                           "more powerful update checking (see link below).";
    else if (status == 1)
        outcome.message += "You can now visit the web page and download the latest update.";
    else
        outcome.message += "You can visit the web page and check for updates manually.";
    outcome.webPage = findings.webPage;
    outcome.updaterPage = offerUpdaterPage ? kUpdaterPageAddress : "";
    return outcome;
}
