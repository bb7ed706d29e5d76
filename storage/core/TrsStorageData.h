#pragma once
// Back ends of the settings tree.
//
// TrsStorageData is the abstract base: it keeps the storages that use it and
// runs a load or save for the current one with its own events and progress.
// TrsStreamData binds a back end to a file: it works out the file's full name,
// reads the whole file into a memory stream before a descendant parses it
// (LoadFromStream), and writes what a descendant produced (SaveToStream)
// crash-safely to the file afterwards.
//
// Writing a back end (see TrsIniData):
//   - override LoadFromStream(stream): call the base, then parse the stream's
//     bytes into CurrentStorage() through its typed writes (FindKey with
//     create, then KeyWrapper().SetXxx), setting RootSection per section.
//     Consult CurrentStorage()->State() (ssMerging absent during a load).
//   - override SaveToStream(stream): call the base, ResetBuffer(), write the
//     text with WriteString/WriteLineEnd, FlushBuffer(). The storage's
//     RootSection is "" meanwhile; walk sections in array order with
//     GetKeyRange/SectionPath, reading values through KeyWrapper().
//   - set the progress total (SetProgressTotal) and call StepProgress per key.
//   - pass the default extension (".ini", ".xml") to the constructor.
// Errors: file errors are EFOpenError / EReadError / EFCreateError /
// EWriteError; parsers raise TrsException. A failed save leaves the old file
// as it was.

#include "platform/core/EnumSet.h"
#include "platform/core/Stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TrsStorage;
class TrsStorageData;
class TrsStreamData;

using TrsDataNotifyEvent = std::function<void(TrsStorageData* sender)>;
using TrsStorageDataProgressEvent = std::function<void(TrsStorageData* sender, int percent)>;

class TrsStorageData {
public:
    TrsStorageData() = default;
    // Every storage still using this back end gets StorageData none.
    virtual ~TrsStorageData();
    TrsStorageData(const TrsStorageData&) = delete;
    TrsStorageData& operator=(const TrsStorageData&) = delete;

    // Adds storage to the list (once) and makes it current; nullptr makes no
    // storage current.
    void AttachStorage(TrsStorage* storage);
    // Removes storage from the list; its StorageData becomes none when it is
    // this back end.
    void DetachStorage(TrsStorage* storage);
    TrsStorage* CurrentStorage() const;

    // OnBeforeLoad; with a current storage LoadData, then (also when that
    // raised) the storage's RootSection becomes "" and OnAfterLoad fires.
    void Load();
    // OnBeforeSave; with a current storage its RootSection is "" while
    // SaveData runs and is put back afterwards (also on failure), then
    // OnAfterSave fires.
    void Save();

    TrsDataNotifyEvent OnAfterLoad;
    TrsDataNotifyEvent OnAfterSave;
    TrsDataNotifyEvent OnBeforeLoad;
    TrsDataNotifyEvent OnBeforeSave;
    TrsStorageDataProgressEvent OnProgress;

protected:
    // Reports done * 100 / total when it is above the last percent reported.
    virtual void DoProgress();
    virtual void LoadData() { }
    virtual void SaveData() { }

    void SetProgressTotal(std::int32_t total) { progressTotal_ = total; }
    // Counts one item done and reports.
    void StepProgress()
    {
        ++progressDone_;
        DoProgress();
    }
    // Sets the count done (a reader counting bytes) without reporting.
    void SetProgressDone(std::int32_t done) { progressDone_ = done; }
    std::int32_t ProgressTotal() const { return progressTotal_; }
    std::int32_t ProgressDone() const { return progressDone_; }

private:
    void ResetProgress();

    std::vector<TrsStorage*> storages_;
    std::int32_t current_ = -1;
    std::int32_t lastPercent_ = -1;
    std::int32_t progressTotal_ = 0;
    std::int32_t progressDone_ = 0;
};

enum TrsStreamDataOption { doAutoName, doAutoCreateDir };
using TrsStreamDataOptions = sd::EnumSet<TrsStreamDataOption>;

// The folder a file name is taken relative to. fdApplication: the program's
// folder; fdWindows: "/etc"; fdUserProfile: the user's configuration folder
// (XDG); fdCustom: FileName is a full path.
enum TrsStreamFileDir { fdCustom, fdApplication, fdWindows, fdUserProfile };

// When the embedded data stands in for the file.
enum TrsInternalFileLoad { iflNone, iflAlways, iflNoRealFile };

// Handlers may fill or take the stream; doStandard true lets the file
// handling run as well.
using TrsStreamEvent
    = std::function<void(TrsStreamData* sender, TStream& stream, bool& doStandard)>;

class TrsStreamData : public TrsStorageData {
public:
    // Options [doAutoName], FileDir fdApplication, InternalFileLoad iflNone.
    explicit TrsStreamData(std::string defaultExt);
    ~TrsStreamData() override;

    // With doAutoName (a default) the program's own name replaces the file
    // part of FileName: a caller that passes a full path with fdCustom sets
    // Options to [] (or [doAutoCreateDir]).
    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string_view value) { fileName_.assign(value); }
    TrsStreamFileDir FileDir() const { return fileDir_; }
    void SetFileDir(TrsStreamFileDir value) { fileDir_ = value; }
    TrsStreamDataOptions Options() const { return options_; }
    void SetOptions(TrsStreamDataOptions value) { options_ = value; }
    const std::string& DefaultExt() const { return defaultExt_; }

    // Embedded data: setting a name of an existing file copies that file in;
    // any other name empties the data and the name.
    const std::string& InternalFileName() const { return internalFileName_; }
    void SetInternalFileName(std::string_view value);
    TrsInternalFileLoad InternalFileLoad() const { return internalFileLoad_; }
    void SetInternalFileLoad(TrsInternalFileLoad value) { internalFileLoad_ = value; }
    TMemoryStream& InternalData() { return internalData_; }
    // The embedded data framed as bytes 1, 1, an int32 length and the data
    // compressed with LZRW1/KH; and back (rewound afterwards).
    void WriteInternalFile(TStream& stream);
    void ReadInternalFile(TStream& stream);

    // The file the next load or save uses.
    std::string GetFullFileName() const;
    // Creates every folder level of path; failures are ignored (the file
    // creation that follows reports them).
    static void CreateFolders(std::string_view path);

    TrsStreamEvent OnLoadFromStream;
    TrsStreamEvent OnSaveToStream;

protected:
    // Parse / write the stream; the base only remembers it as CurrentStream().
    virtual void LoadFromStream(TStream& stream) { currentStream_ = &stream; }
    virtual void SaveToStream(TStream& stream) { currentStream_ = &stream; }
    TStream* CurrentStream() const { return currentStream_; }
    // The whole content of the stream a descendant parses: a memory stream's
    // own buffer (valid while the stream is unchanged), any other stream
    // read from its start into owned.
    static std::string_view StreamBytes(TStream& stream, std::string& owned);

    void LoadData() override;
    void SaveData() override;

    // Output buffer for SaveToStream: bytes collect here until FlushBuffer
    // hands them to CurrentStream().
    void ResetBuffer() { buffer_.clear(); }
    void FlushBuffer();
    void WriteBytes(const void* bytes, size_t count)
    {
        buffer_.append(static_cast<const char*>(bytes), count);
    }
    void WriteString(std::string_view text) { buffer_.append(text); }
    void WriteLineEnd() { buffer_.append("\r\n"); }

private:
    std::string defaultExt_;
    std::string fileName_;
    TrsStreamDataOptions options_ { doAutoName };
    TrsStreamFileDir fileDir_ = fdApplication;
    std::string internalFileName_;
    TrsInternalFileLoad internalFileLoad_ = iflNone;
    TMemoryStream internalData_;
    TMemoryStream scratch_;
    TStream* currentStream_ = nullptr;
    std::string buffer_;
};
