#pragma once
// Whether the web holds a newer version than the installed one: the remote
// version file is downloaded, its Program_Version compared with the installed
// version component by component, and for a newer version the what's-new
// section fetched. Blocks the calling thread while downloading: call it off
// the GUI thread. Nothing is shown here.

#include "HttpDownload.h"

#include <string>

// -1 an error stopped the check, 0 equal versions, 1 newer version on the
// web, 2 installed version newer than the web's.
using UpdateCheckStatus = int;

// webPage is replaced by the version file's Override_WebPage when the file
// was fetched, holds a Program_Version and names an http or https address.
// remoteVersion receives Program_Version. whatsNewFull and whatsNewSection
// are set only for status 1 when the what's-new text could be fetched.
// The downloaded copy of the version file is deleted before returning. An
// https version file never leads to a plain http one or to a plain http
// what's-new file.
UpdateCheckStatus WebVersionCheck(std::string appName, std::string versionFileUrl,
    std::string localVersion, std::string& webPage, std::string& message,
    std::string& remoteVersion, std::string& whatsNewFull, std::string& whatsNewSection,
    const sd::update::DownloadSettings& settings = sd::update::DefaultDownloadSettings());

// Compares dot-separated versions numerically, component by component (a
// missing component counts as 0). A component must be empty or digits, as
// many as it likes, with blanks around them allowed; anything else gives -1
// and the wrong-format message. message is set for every status but 0.
UpdateCheckStatus CompareVersions(
    std::string appName, std::string localVersion, std::string remoteVersion, std::string& message);
