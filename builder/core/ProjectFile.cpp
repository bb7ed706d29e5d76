/*
 * Reads and writes a project as three files: an XML file of named string values, a quotes side
 * file and an image-list side file, plus a timestamped backup before each save. XmlProject runs
 * the storage library against an in-memory byte string, so the file I/O happens here, with size
 * limits and the atomic writer. SaveProjectFiles builds all contents, backs up the old project and
 * then writes the three files in one batch. LoadProjectFiles reads the project first; a bad quotes
 * file fails the load, while a bad image list is only flagged.
 */
#include "builder/core/ProjectFile.h"

#include "builder/core/BuilderFileUtils.h"
#include "common/core/FileUtils.h"
#include "common/core/StringUtils.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Services.h"
#include "platform/core/Stream.h"
#include "platform/core/TextEncoding.h"
#include "storage/core/StringListText.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsXmlData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// A storage with an XML back end that reads from and writes to memory only:
// the file itself is read and written here, with a size limit and the
// crash-safe writer.
struct XmlProject {
    TrsXMLData xml;
    TrsStorage storage;
    std::string bytes;

    XmlProject()
    {
        storage.SetOptions({});
        storage.SetStorageData(&xml);
        xml.SetOptions({});
        xml.SetFileDir(fdCustom);
        xml.SetFileName("project.sdrproject");
        // On save the XML lands in bytes: a memory stream hands its bytes over directly, and any
        // other stream is read from position 0 up to its size.
        xml.OnSaveToStream = [this](TrsStreamData*, TStream& stream, bool& doStandard) {
            doStandard = false;
            if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
                bytes = memory->Bytes();
            } else {
                stream.SetPosition(0);
                bytes.resize(static_cast<size_t>(std::max<std::int64_t>(0, stream.Size())));
                bytes.resize(static_cast<size_t>(
                    stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
            }
        };
        // On load the stream is refilled from bytes, which ParseProjectXml sets before calling
        // Load.
        xml.OnLoadFromStream = [this](TrsStreamData*, TStream& stream, bool& doStandard) {
            doStandard = false;
            stream.SetSize(0);
            if (!bytes.empty())
                stream.WriteBuffer(bytes);
        };
    }
    // Unbinds xml from the storage before the members are destroyed; storage is destroyed before
    // xml, in reverse declaration order.
    ~XmlProject() { storage.SetStorageData(nullptr); }
};

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// "<what> "<path>". <reason>", as the crash-safe writer words its failures.
std::string SystemError(const std::string& what, const std::string& path, int err)
{
    // An err of 0 is reported as EIO, so the message always ends with a reason.
    return what + " \"" + path + "\". " + std::strerror(err != 0 ? err : EIO);
}

bool FileSize(const std::string& path, std::uint64_t& size)
{
    struct stat st { };
    // Fails for anything but a regular file, so a directory or device counts as unreadable.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

} // namespace

ProjectFileKind ClassifyProjectFile(const std::string& path)
{
    const std::string name = ProjectFileName(path);
    // Only the file name is tested, the template prefix before the imposed one.
    if (name.starts_with(kTemplatePrefix))
        return ProjectFileKind::Template;
    if (name.starts_with(kImposedPrefix))
        return ProjectFileKind::Imposed;
    return ProjectFileKind::Plain;
}

std::string ProjectFileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MemoTextToFileText(std::string_view memoText)
{
    // Every line, the last included, gets CR LF: "a\nb" becomes "a\r\nb\r\n" and "a\n" becomes
    // "a\r\n\r\n"; empty text stays empty.
    if (memoText.empty())
        return {};
    std::string out;
    out.reserve(memoText.size() + memoText.size() / 16 + 2);
    size_t begin = 0;
    while (true) {
        const size_t end = memoText.find('\n', begin);
        out.append(memoText.substr(begin, end == std::string_view::npos ? end : end - begin));
        out.append("\r\n");
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
    return out;
}

std::string MemoTextFromFileBytes(std::string_view bytes)
{
    const std::string text = sd::DecodeTextBytes(bytes);
    size_t size = text.size();
    // Trailing control bytes (CR, LF, TAB and others below 32) are dropped first, so the memo text
    // has no final line end.
    while (size > 0 && static_cast<unsigned char>(text[size - 1]) < 32)
        --size;
    std::string out;
    out.reserve(size);
    size_t i = 0;
    while (i < size) {
        // Whole runs up to the next CR at a time.
        const size_t end = std::min(text.find('\r', i), size);
        out.append(text, i, end - i);
        if (end == size)
            break;
        // CR LF and a lone CR both become LF, and a lone LF is copied as part of the run; after
        // decoding, "a\r\nb\rc\r\n" gives "a\nb\nc".
        out.push_back('\n');
        i = end + 1;
        if (i < size && text[i] == '\n')
            ++i;
    }
    return out;
}

std::string ImageListToFileText(const std::vector<std::string>& paths)
{
    size_t total = 0;
    for (const std::string& p : paths)
        total += p.size() + 2;
    std::string out;
    out.reserve(total);
    for (const std::string& p : paths) {
        out.append(p);
        out.append("\r\n");
    }
    return out;
}

std::vector<std::string> ImageListFromFileBytes(std::string_view bytes)
{
    // Lines end where the writer ends them: a CR elsewhere is part of a name.
    std::vector<std::string> paths;
    size_t begin = 0;
    // A final LF adds no empty entry, because the loop stops when begin reaches the end:
    // "a\r\nb\r\n" gives {"a","b"}, "\r\n" gives {""}, and empty bytes give no entries.
    while (begin < bytes.size()) {
        const size_t lf = bytes.find('\n', begin);
        std::string_view line = bytes.substr(begin, lf == std::string_view::npos ? lf : lf - begin);
        if (lf != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        paths.emplace_back(line);
        if (lf == std::string_view::npos)
            break;
        begin = lf + 1;
    }
    return paths;
}

std::string ProjectBackupPath(const std::string& file, const std::string& folder, const std::tm& t)
{
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0; the stamp reads YYYYMMDDhhmmss, so backups of
    // one file sort by time.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base + ProjectFileName(file) + "." + stamp + ".bak";
}

bool BackupProjectFile(const std::string& file, const std::string& folder, std::string* error)
{
    // With no project file yet there is nothing to back up, which counts as success.
    if (!FileExists(file))
        return true;
    const auto& clock = sd::platform::Get<sd::platform::Clock>();
    const std::string target = ProjectBackupPath(file, folder, clock.LocalTime(clock.UnixTime()));
    // A copy, not a move: the project file stays until its successor is in
    // place, and a copy also reaches a Backups folder on another file system.
    struct stat st { };
    // Files that are not regular or exceed kMaxProjectFileBytes go to CopyFileByName instead of
    // being read into memory.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::uint64_t>(st.st_size) > kMaxProjectFileBytes) {
        if (CopyFileByName(file, target, false))
            return true;
        SetError(error, SystemError("Cannot copy file \"" + file + "\" to", target, errno));
        return false;
    }
    std::string bytes;
    // Reading one byte past the limit catches a file that grew beyond it after the stat.
    if (!sd::ReadFileBytes(file, bytes, kMaxProjectFileBytes + 1)
        || bytes.size() > kMaxProjectFileBytes) {
        SetError(error, SystemError("Cannot read file", file, errno));
        return false;
    }
    // Written plainly, not synced: the project file it copies stays in place
    // until the save's own crash-safe writes replace it, so a power cut can
    // cost the newest backup, never the project. A backup of the same second
    // is overwritten in place; a failed copy is removed.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
        st.st_mode & 07777);
    if (fd < 0) {
        SetError(error, SystemError("Cannot create file", target, errno));
        return false;
    }
    bool ok = sd::WriteAllToFd(fd, bytes);
    // err keeps the write's errno; a close failure replaces it only when the write had succeeded,
    // so the first failure is the one reported.
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(target.c_str());
        SetError(error, SystemError("Cannot write file", target, err));
    }
    return ok;
}

std::string ProjectXmlBytes(const ProjectValues& values)
{
    XmlProject project;
    project.storage.SetRootSection(kProjectSection);
    for (std::string_view key : kProjectKeys) {
        const auto it = values.find(key);
        // Every key of kProjectKeys is written, missing ones as empty strings, so the file always
        // carries the full key set.
        const std::string value = it == values.end() ? std::string() : it->second;
        if (key == kCreditsKey) {
            // As the settings store a memo's lines: each line + CR LF.
            project.storage.WriteString(
                key, value.empty() ? std::string() : MemoTextToFileText(value));
        } else {
            project.storage.WriteString(key, value);
        }
    }
    project.storage.Save();
    return project.bytes;
}

bool WriteProjectXml(const std::string& file, const ProjectValues& values, std::string* error)
{
    std::string bytes;
    try {
        // Storage errors arrive as exceptions and become the error text; nothing has been written
        // at that point.
        bytes = ProjectXmlBytes(values);
    } catch (const std::exception& e) {
        SetError(error, e.what());
        return false;
    }
    return sd::WriteFileAtomic(file, bytes, error);
}

bool ParseProjectXml(std::string_view bytes, ProjectValues& values, std::string* error)
{
    try {
        XmlProject project;
        project.bytes.assign(bytes);
        project.storage.Load();
        project.storage.SetRootSection(kProjectSection);
        // Values are gathered apart and merged only after every key was read, so an exception
        // leaves values untouched; keys absent from the file keep their earlier values.
        ProjectValues read;
        for (std::string_view key : kProjectKeys) {
            if (!project.storage.KeyExists(key))
                continue;
            std::string value = project.storage.ReadString(key, "");
            if (key == kCreditsKey) {
                std::string memo;
                // Credits are stored as CR LF-ended lines (see ProjectXmlBytes), and the lines are
                // joined back with LF into memo text.
                const std::vector<std::string> lines = sd::SplitStringListText(value);
                for (size_t i = 0; i < lines.size(); ++i) {
                    if (i)
                        memo += '\n';
                    memo += lines[i];
                }
                value = std::move(memo);
            }
            read.emplace(std::string(key), std::move(value));
        }
        for (auto& [key, value] : read)
            values[key] = std::move(value);
        return true;
    } catch (const std::exception& e) {
        SetError(error, e.what());
    }
    return false;
}

bool ReadProjectXml(const std::string& file, ProjectValues& values, std::string* error)
{
    std::uint64_t size = 0;
    // The size is checked before reading, so an oversized file is refused without being loaded.
    if (!FileSize(file, size)) {
        SetError(error, "not a readable file: " + file);
        return false;
    }
    if (size > kMaxProjectFileBytes) {
        SetError(error, "file too large: " + file);
        return false;
    }
    std::string bytes;
    if (!sd::ReadFileBytes(file, bytes, kMaxProjectFileBytes + 1)
        || bytes.size() > kMaxProjectFileBytes) {
        SetError(error, "cannot read " + file);
        return false;
    }
    return ParseProjectXml(bytes, values, error);
}

bool SaveQuotesSideFile(const std::string& file, std::string_view memoText)
{
    return sd::WriteFileAtomic(file + std::string(kQuotesSideSuffix), MemoTextToFileText(memoText));
}

bool SaveImageListSideFile(const std::string& file, const std::vector<std::string>& paths)
{
    return sd::WriteFileAtomic(
        file + std::string(kImageListSideSuffix), ImageListToFileText(paths));
}

std::optional<std::string> ReadSideFile(const std::string& path, bool* ok)
{
    // ok stays true when stat fails, so a missing side file is an empty result and not an error;
    // ok turns false for a non-regular, oversized or unreadable file.
    if (ok)
        *ok = true;
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::string bytes;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxSideFileBytes
        || !sd::ReadFileBytes(path, bytes, kMaxSideFileBytes + 1)
        || bytes.size() > kMaxSideFileBytes) {
        if (ok)
            *ok = false;
        return std::nullopt;
    }
    return bytes;
}

ProjectSaveStage SaveProjectFiles(const std::string& file, const std::string& backupsFolder,
    const ProjectValues& values, std::string_view quotesText,
    const std::vector<std::string>& imagePaths, std::string* error)
{
    std::string xml;
    try {
        // All three contents are built before the backup, so a failure here leaves every file on
        // disk as it was.
        xml = ProjectXmlBytes(values);
    } catch (const std::exception& e) {
        SetError(error, e.what());
        return ProjectSaveStage::ProjectFile;
    }
    const std::string quotes = MemoTextToFileText(quotesText);
    const std::string list = ImageListToFileText(imagePaths);
    // A failed backup stops the save before any project file is written.
    if (!BackupProjectFile(file, backupsFolder, error))
        return ProjectSaveStage::Backup;
    // One batch: the three files are complete on disk before the first is
    // renamed into place (the project file first), and the folder is synced
    // once for all of them.
    const std::vector<sd::SafeFileWrite> files = {
        { file, xml, std::nullopt },
        { file + std::string(kQuotesSideSuffix), quotes, std::nullopt },
        { file + std::string(kImageListSideSuffix), list, std::nullopt },
    };
    // kStages follows the order of files, so the failed index from WriteFilesAtomic maps to the
    // stage to report; for example, failed 1 gives QuotesFile.
    constexpr ProjectSaveStage kStages[]
        = { ProjectSaveStage::ProjectFile, ProjectSaveStage::QuotesFile,
              ProjectSaveStage::ImageListFile };
    std::size_t failed = 0;
    if (sd::WriteFilesAtomic(files, error, nullptr, &failed))
        return ProjectSaveStage::Done;
    return kStages[failed];
}

ProjectLoad LoadProjectFiles(const std::string& file)
{
    ProjectLoad load;
    load.kind = ClassifyProjectFile(file);
    struct stat st { };
    // st is zero-initialised, so after a failed stat S_ISDIR is false and errno gives the reason.
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        load.failure = ProjectLoadFailure::NotFound;
        load.error = SystemError("Cannot open file", file, S_ISDIR(st.st_mode) ? EISDIR : errno);
        return load;
    }
    if (!ReadProjectXml(file, load.values, &load.error)) {
        // A parser's words name no file.
        if (load.error.find(file) == std::string::npos)
            load.error = "Cannot load file \"" + file + "\". " + load.error;
        load.failure = ProjectLoadFailure::Unreadable;
        load.values.clear();
        return load;
    }
    const std::string quotesFile = file + std::string(kQuotesSideSuffix);
    bool ok = true;
    if (std::optional<std::string> bytes = ReadSideFile(quotesFile, &ok))
        load.quotes = MemoTextFromFileBytes(*bytes);
    // An unreadable quotes file fails the whole load and clears values; a missing one just leaves
    // quotes empty.
    if (!ok) {
        load.failure = ProjectLoadFailure::Unreadable;
        load.error = "Cannot read file \"" + quotesFile + "\".";
        load.values.clear();
        return load;
    }
    // ReadSideFile sets ok back to true first, so the same flag serves both side files.
    if (std::optional<std::string> bytes
        = ReadSideFile(file + std::string(kImageListSideSuffix), &ok))
        load.imagePaths = ImageListFromFileBytes(*bytes);
    // An unreadable image list only raises imageListUnreadable; the project values and quotes stay
    // loaded.
    load.imageListUnreadable = !ok;
    return load;
}
