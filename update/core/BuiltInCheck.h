#pragma once
// The built-in update check without its windows: what it finds (registration
// and web check, run on a worker thread) and what it then shows (decided on
// the GUI thread from those findings, a pure function).
//
// Option words, searched case-sensitively anywhere in the option text:
// "-nohelperweb" (no web check), "-dontofferqmupdaterpage" (no updater page),
// "-silenterror" (statuses -1 and 2 stay silent), "-shownew" and
// "-nothingexit" (status 0 stays silent).

#include "HttpDownload.h"
#include "WebVersionCheck.h"

#include <string>

// The updater tool's web page that the result dialog offers.
inline constexpr const char* kUpdaterPageAddress = "https://quarrymint.invalid/qmupdater/";

// Everything the check learns before it shows anything.
struct UpdateCheckFindings {
    std::string webPage; // registration's WebPage, possibly replaced by the web's
    std::string version; // installed version from the registration
    std::string versionFileRemote;
    bool webCheckRan = false;
    UpdateCheckStatus status = 0;
    std::string message; // the web check's message ("" when it set none)
    std::string whatsNewSection;
};

// Reads the registration in scanFolder and, unless "-nohelperweb" is among
// the options or no version file address is registered, runs the web check.
// Blocks while downloading: call it off the GUI thread.
UpdateCheckFindings GatherUpdateFindings(const std::string& appName, const std::string& scanFolder,
    const std::string& options,
    const sd::update::DownloadSettings& settings = sd::update::DefaultDownloadSettings());

enum class UpdateOutcomeKind { Silent, UpToDateMessage, ResultDialog };

struct UpdateOutcome {
    UpdateOutcomeKind kind = UpdateOutcomeKind::Silent;
    // UpToDateMessage: text and caption of the information box.
    // ResultDialog: the six texts of ShowUpdateResultDialog.
    std::string title;
    std::string message;
    std::string whatsNew;
    std::string webPage;
    std::string updaterPage;
    std::string altWebPage;
};

// What the check shows for its findings, title and options. Texts break
// lines with CR LF.
UpdateOutcome DecideUpdateOutcome(const std::string& appName, const std::string& title,
    const std::string& options, const UpdateCheckFindings& findings);
