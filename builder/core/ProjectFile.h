#pragma once
// The builder's project on disk: the XML project file (".sdrproject") with
// its section "ClientData", the two side files beside it and the time-stamped
// backups in the Backups folder. No user interface: the main form shows the
// messages and keeps the project state.
//
// Files:
//   <file>                  XML of TrsXMLData, one key per stored field,
//                           named by its property path (kProjectKeys)
//   <file>_quotes.txt       the quotes memo, every line followed by CR LF
//   <file>_imagefiles.txt   the image paths in row order, each + CR LF
//   <backups>/<name>.<yyyymmddhhnnss>.bak   the previous project file
//
// Saving never loses data: the old project file is copied (not moved) to the
// Backups folder, which works across file systems, then the files are written
// through the crash-safe writer (temporary files renamed over the targets),
// so a failed write leaves the previous files whole. SaveProjectFiles writes
// all three as one batch: none is replaced unless all were written, and side
// files are renamed into place only after the project file was.
//
// Reading takes each value back exactly as written ("1.10" stays "1.10"),
// reads side files whole and refuses files above kMaxProjectFileBytes.
// Nothing here throws (apart from std::bad_alloc). GUI thread or any one
// thread at a time: each call uses its own storage objects.

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kProjectExtension = ".sdrproject";
inline constexpr std::string_view kProjectSection = "ClientData";
inline constexpr std::string_view kQuotesSideSuffix = "_quotes.txt";
inline constexpr std::string_view kImageListSideSuffix = "_imagefiles.txt";
inline constexpr std::string_view kTemplatePrefix = "NewProjectTemplate";
inline constexpr std::string_view kImposedPrefix = "Settings";

// Project files and side files larger than this are refused on reading.
inline constexpr std::uint64_t kMaxProjectFileBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxSideFileBytes = 256ull * 1024 * 1024;

// The stored keys in the order they are written.
inline constexpr std::array<std::string_view, 8> kProjectKeys = {
    "acEdit_SS_NameCompany.Text",
    "acEdit_SS_NameShort.Text",
    "acEdit_SS_Version.Text",
    "acEdit_SS_LongLabel.Text",
    "acEdit_SS_Url.Text",
    "acEdit_SS_InstallMessage.Text",
    "AdvMemoCredits.Lines",
    "acEdit_SS_FinishMessage.Text",
};
// The one multi-line key: its value is a memo text (lines split by LF).
inline constexpr std::string_view kCreditsKey = "AdvMemoCredits.Lines";

// Field texts by key. Reading fills only the keys the file holds.
using ProjectValues = std::map<std::string, std::string, std::less<>>;

enum class ProjectFileKind { Plain, Template, Imposed };
// By the file's name (with extension), case-sensitively at its start.
ProjectFileKind ClassifyProjectFile(const std::string& path);

// The name of a path: the text after its last "/".
std::string ProjectFileName(const std::string& path);

// Memo text (lines split by LF) <-> side-file text (every line + CR LF; an
// empty memo gives an empty file). Reading decodes the bytes to UTF-8, drops
// trailing bytes below 32 and turns CR LF and CR into LF.
std::string MemoTextToFileText(std::string_view memoText);
std::string MemoTextFromFileBytes(std::string_view bytes);

// Image paths <-> side-file text: each path + CR LF; reading ends a line at
// LF or CR LF only (a final line end starts no further line), so every path
// without a line break reads back exactly.
std::string ImageListToFileText(const std::vector<std::string>& paths);
std::vector<std::string> ImageListFromFileBytes(std::string_view bytes);

// Backups folder + "/" + the file's name + "." + stamp + ".bak", stamp the
// local time "yyyymmddhhnnss".
std::string ProjectBackupPath(
    const std::string& file, const std::string& folder, const std::tm& localTime);

// Copies an existing project file to its backup (stamped with the clock
// service's local time), replacing a backup of the same second. True when the
// file is missing or the copy is complete; the project file is left in place.
// The copy is written plainly and not synced (a power cut right after a save
// may cost the newest backup, never the project file); a failed copy is
// removed and error (when given) names the backup file and the reason.
bool BackupProjectFile(
    const std::string& file, const std::string& folder, std::string* error = nullptr);

// The XML bytes of a project file holding values (keys of kProjectKeys; a
// missing key is written empty, every key is written).
std::string ProjectXmlBytes(const ProjectValues& values);
// Writes the project file crash-safely. error receives the reason on failure.
bool WriteProjectXml(
    const std::string& file, const ProjectValues& values, std::string* error = nullptr);
// Reads the project file's stored keys into values (only those present).
// False, with error set and values unchanged, for a missing, unreadable,
// oversized or malformed file.
bool ReadProjectXml(const std::string& file, ProjectValues& values, std::string* error = nullptr);
// The same on bytes already read (the fuzz target's entry).
bool ParseProjectXml(std::string_view bytes, ProjectValues& values, std::string* error = nullptr);

// Side files, crash-safely. True when written.
bool SaveQuotesSideFile(const std::string& file, std::string_view memoText);
bool SaveImageListSideFile(const std::string& file, const std::vector<std::string>& paths);

// Reads a side file whole. nullopt when it does not exist; false in ok (when
// given) when it exists but cannot be read or is too large.
std::optional<std::string> ReadSideFile(const std::string& path, bool* ok = nullptr);

// What a whole save did.
enum class ProjectSaveStage { Done, Backup, ProjectFile, QuotesFile, ImageListFile };

// Saves a whole project: backup, then the project file and the two side
// files as one crash-safe batch (one folder sync). Names the first failure:
// a failed write replaces none of the three; a failed rename (rare) leaves
// the files before it replaced. error (when given) receives the reason with
// the file it concerns ("Cannot create file "<path>". No space left on
// device").
ProjectSaveStage SaveProjectFiles(const std::string& file, const std::string& backupsFolder,
    const ProjectValues& values, std::string_view quotesText,
    const std::vector<std::string>& imagePaths, std::string* error = nullptr);

// Why a project could not be loaded.
enum class ProjectLoadFailure {
    None,
    NotFound, // no such file (or a folder)
    Unreadable, // the project file or its quotes file cannot be read or parsed
};

// A whole project as its files give it: what a load shows, in one piece.
// Everything is read and checked before anything is shown, so a damaged
// project leaves the open one as it was.
struct ProjectLoad {
    ProjectLoadFailure failure = ProjectLoadFailure::None;
    std::string error; // the reason, naming the file; empty when loaded
    ProjectFileKind kind = ProjectFileKind::Plain;
    ProjectValues values; // the stored fields the file holds
    std::optional<std::string> quotes; // memo text; nullopt without a quotes file
    std::vector<std::string> imagePaths; // in file order; none without a list file
    // The image list file exists but could not be read (the load goes on
    // without its pictures).
    bool imageListUnreadable = false;

    bool Loaded() const { return failure == ProjectLoadFailure::None; }
};

// Reads a project file (a plain project, a template or an imposed settings
// file, by its name) with its side files.
ProjectLoad LoadProjectFiles(const std::string& file);
