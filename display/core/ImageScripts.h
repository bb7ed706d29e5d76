#pragma once
// Image scripts: a "runimages.dat" in an image list's folders holds quote
// command lines ("$$$" segments) that fill or change the list's pictures.
// They run at most once per list and scene, when the scene builder first
// draws from the list.
//
// A script runs programs, so only a trusted one runs: a regular file (no
// symbolic link), owned by this user (or root), not writable by group or
// others, in a folder with the same owner and write rule, that lies inside
// one of the trusted folders (the media folder and the folders the user
// configured), compared after resolving links. Any other script is skipped,
// and the report callback gets one line naming the file and the reason
// (a missing or unreadable script is skipped without a word). The lines go
// to the dynamic-quote processor, whose commands start programs from
// argument lists, never through a shell. Once the program is asked to end
// (sd::platform::EndRequested), no further script or line runs.
//
// GUI thread only.

#include "common/core/KoConfigManager.h"

#include <functional>
#include <string>
#include <vector>

class BookStore;
class ConfigEntryBook;

inline constexpr const char* kImageScriptName = "runimages.dat";

enum class ScriptTrust {
    Trusted,
    Missing, // no such file, or not a regular file
    Link, // the script or its folder is a symbolic link
    NotOwned, // the script or its folder belongs to somebody else
    Writable, // group or others may write the script or its folder
    Outside, // not inside a trusted folder
};

ScriptTrust CheckImageScript(
    const std::string& path, const std::vector<std::string>& trustedFolders);

// Why a script was refused, naming it: "Image script not run: <path>: ...".
// Empty for Trusted and Missing.
std::string RefusedScriptText(const std::string& path, ScriptTrust trust);

// ProcessDynamicQuote on one line with the script's own book and entry; the
// text it leaves is thrown away.
using ImageScriptLine
    = std::function<void(std::string& text, BookStore*& book, ConfigEntryBook*& entry)>;

class ImageScripts {
public:
    // scripted: the main form's ScriptedImageLists, which the scene builder
    // empties at each scene start.
    ImageScripts(std::vector<KoConfigEntryManager*>& scripted, ImageScriptLine runLine)
        : runLine_(std::move(runLine))
        , scripted_(scripted)
    {
    }

    // The media folder and the user's configured folders, each a folder or
    // a "|" list.
    void SetTrustedFolders(std::vector<std::string> folders) { trusted_ = std::move(folders); }
    // Gets RefusedScriptText for each refused script (every time it is met:
    // the receiver reports each line once, DisplayNotices).
    void SetRefusedReport(std::function<void(const std::string&)> report)
    {
        refused_ = std::move(report);
    }

    // False for no list or a list whose scripts ran in this scene; else runs
    // them (DoDynamicImageManagerRefresh) and is true.
    bool RunImageScriptsOnce(KoConfigEntryManager* list);
    // Finds "runimages.dat" in the list's folders (recursing and rejecting as
    // the list does) and runs each trusted one in order. True when one was
    // found.
    bool DoDynamicImageManagerRefresh(const KoConfigEntryManager& list);
    // Runs the lines of a trusted script (at most the first 128000 bytes);
    // "/" lines and empty lines are skipped. False when the script is not
    // trusted.
    bool RunImageScript(const std::string& path);

private:
    ImageScriptLine runLine_;
    std::function<void(const std::string&)> refused_;
    std::vector<std::string> trusted_;
    std::vector<KoConfigEntryManager*>& scripted_;
};
