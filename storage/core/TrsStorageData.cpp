/*
 * TrsStorageData links one or more storages, one of them current, and runs Load and Save around
 * the virtual LoadData and SaveData with before and after events and percent progress.
 * TrsStreamData implements those through the scratch memory stream. Load fills it from an
 * OnLoadFromStream handler, the resolved file or the internal data, then parses it with
 * LoadFromStream. Save serializes into it with SaveToStream and writes the file unless the handler
 * takes over. The internal data is a file image held in memory and moved to and from a stream as a
 * 6-byte header plus LZRW1-KH-compressed bytes.
 */
#include "TrsStorageData.h"

#include "rsLZRWCompression.h"
#include "rsStorage.h"

#include "platform/core/Services.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

// ---- TrsStorageData -------------------------------------------------------------

TrsStorageData::~TrsStorageData()
{
    // DetachStorage erases the entry, so repeatedly taking back() empties the list; each storage
    // still pointing at this data also forgets it.
    while (!storages_.empty())
        DetachStorage(storages_.back());
}

void TrsStorageData::AttachStorage(TrsStorage* storage)
{
    // A null storage leaves the list as it is and only clears the current choice.
    if (!storage) {
        current_ = -1;
        return;
    }
    auto it = std::find(storages_.begin(), storages_.end(), storage);
    // A storage already listed is not added twice; it just becomes current.
    if (it == storages_.end())
        it = storages_.insert(storages_.end(), storage);
    current_ = static_cast<std::int32_t>(it - storages_.begin());
}

void TrsStorageData::DetachStorage(TrsStorage* storage)
{
    auto it = std::find(storages_.begin(), storages_.end(), storage);
    if (it == storages_.end())
        return;
    const auto index = static_cast<std::int32_t>(it - storages_.begin());
    if (storage->StorageData() == this)
        storage->ForgetStorageData();
    storages_.erase(it);
    // Keeps current_ on the same storage after the erase: with A, B, C and current 2 (C),
    // detaching A moves current to 1.
    if (current_ == index)
        current_ = -1;
    else if (current_ > index)
        --current_;
}

TrsStorage* TrsStorageData::CurrentStorage() const
{
    return current_ >= 0 && current_ < static_cast<std::int32_t>(storages_.size())
        ? storages_[static_cast<size_t>(current_)]
        : nullptr;
}

void TrsStorageData::ResetProgress()
{
    progressTotal_ = 0;
    progressDone_ = 0;
    lastPercent_ = -1;
}

void TrsStorageData::DoProgress()
{
    if (!OnProgress || progressTotal_ <= 0)
        return;
    // The product is formed in 64 bits so done*100 cannot overflow 32 bits; 3 of 8 gives 300/8 =
    // 37.
    const auto percent = static_cast<std::int32_t>(
        static_cast<std::int64_t>(progressDone_) * 100 / progressTotal_);
    // Only a rising percent reaches OnProgress, so each value is reported at most once per run;
    // the starting -1 lets 0 through.
    if (percent > lastPercent_) {
        lastPercent_ = percent;
        OnProgress(this, percent);
    }
}

void TrsStorageData::Load()
{
    if (OnBeforeLoad)
        OnBeforeLoad(this);
    // OnBeforeLoad fires even with no current storage; then nothing loads and OnAfterLoad is not
    // called.
    TrsStorage* storage = CurrentStorage();
    if (!storage)
        return;
    ResetProgress();
    // after runs on both the normal and the throwing path, so the root section returns to the top
    // level and OnAfterLoad fires even when LoadData raises.
    auto after = [&] {
        storage->SetRootSection("");
        if (OnAfterLoad)
            OnAfterLoad(this);
    };
    try {
        LoadData();
    } catch (...) {
        after();
        throw;
    }
    after();
}

void TrsStorageData::Save()
{
    if (OnBeforeSave)
        OnBeforeSave(this);
    TrsStorage* storage = CurrentStorage();
    if (!storage)
        return;
    // Saving always works from the top level, and the root section in use is put back afterwards,
    // also when SaveData raises.
    const std::string remembered = storage->RootSection();
    storage->SetRootSection("");
    ResetProgress();
    auto after = [&] {
        storage->SetRootSection(remembered);
        if (OnAfterSave)
            OnAfterSave(this);
    };
    try {
        SaveData();
    } catch (...) {
        after();
        throw;
    }
    after();
}

// ---- TrsStreamData --------------------------------------------------------------

namespace {

// Folder part with its trailing "/" ("" without one), and the file part.
std::string FolderPart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string FilePart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The extension with its dot, "" for none.
std::string ExtensionOf(std::string_view path)
{
    const std::string file = FilePart(path);
    const size_t dot = file.rfind('.');
    return dot == std::string::npos ? std::string() : file.substr(dot);
}

std::string ChangeExtension(const std::string& path, const std::string& ext)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + ext;
    return path + ext;
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

} // namespace

TrsStreamData::TrsStreamData(std::string defaultExt)
    : defaultExt_(std::move(defaultExt))
{
}

TrsStreamData::~TrsStreamData() = default;

std::string TrsStreamData::GetFullFileName() const
{
    namespace platform = sd::platform;
    std::string base;
    switch (fileDir_) {
    case fdCustom:
        base = FolderPart(fileName_);
        break;
    case fdApplication:
        base = FolderPart(platform::Get<platform::ProgramInfo>().ProgramFilePath());
        break;
    case fdWindows:
        base = "/etc";
        break;
    case fdUserProfile:
        base = platform::Get<platform::SpecialFolders>().Path(platform::csidl::kAppData);
        break;
    }
    if (!base.empty() && base.back() != '/')
        base.push_back('/');
    // A relative file name adds its folder part below the chosen base, while an absolute one does
    // not. For example, with fdApplication, program /opt/app/run and file name "cfg/set", the base
    // becomes "/opt/app/cfg/".
    if (fileDir_ != fdCustom && !fileName_.empty() && fileName_.front() != '/') {
        base += FolderPart(fileName_);
        if (!base.empty() && base.back() != '/')
            base.push_back('/');
    }
    std::string file = options_.Contains(doAutoName)
        ? FilePart(platform::Get<platform::ProgramInfo>().ProgramFilePath())
        : FilePart(fileName_);
    file.erase(0,
        file.find_first_not_of('/') == std::string::npos ? file.size()
                                                         : file.find_first_not_of('/'));
    // The extension comes from fileName_ even with doAutoName, else defaultExt_. For example,
    // program "/opt/app/run.bin", empty file name, fdApplication and default ".ini" give
    // "/opt/app/run.ini".
    std::string ext = ExtensionOf(fileName_);
    if (ext.empty())
        ext = defaultExt_;
    return ChangeExtension(base + file, ext);
}

void TrsStreamData::CreateFolders(std::string_view path)
{
    // Each prefix that ends just before a slash is created in turn, and so is the whole path, so
    // parents come before children. mkdir failures, such as an existing folder, are ignored. For
    // example, "/a/b/" creates "/a" and then "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string folder(path.substr(0, i));
        if (!folder.empty() && folder.back() != '/')
            ::mkdir(folder.c_str(), 0777);
    }
}

void TrsStreamData::SetInternalFileName(std::string_view value)
{
    if (value == internalFileName_)
        return;
    const std::string name(value);
    // A name with no existing file empties the internal data and clears the stored name, so
    // setting that name again retries the check.
    if (FileExists(name)) {
        internalData_.LoadFromFile(name);
        internalFileName_ = name;
    } else {
        internalData_.Clear();
        internalFileName_.clear();
    }
}

void TrsStreamData::WriteInternalFile(TStream& stream)
{
    TMemoryStream packed;
    internalData_.SetPosition(0);
    Lzrw1KHCompressStream(internalData_, packed);
    const auto length = static_cast<std::uint32_t>(packed.Size());
    // The header holds the bytes 1, 1 and then the compressed length as 32-bit little-endian, so
    // 300 bytes give 2C 01 00 00.
    const char header[6] = { 1, 1, static_cast<char>(length), static_cast<char>(length >> 8),
        static_cast<char>(length >> 16), static_cast<char>(length >> 24) };
    stream.WriteBuffer(header, 6);
    stream.WriteBuffer(packed.Bytes());
}

void TrsStreamData::ReadInternalFile(TStream& stream)
{
    unsigned char header[6];
    stream.ReadBuffer(header, 6);
    const auto length
        = static_cast<std::int32_t>(std::uint32_t(header[2]) | std::uint32_t(header[3]) << 8
            | std::uint32_t(header[4]) << 16 | std::uint32_t(header[5]) << 24);
    const std::int64_t available = stream.Size() - stream.Position();
    // The header length is clamped to the bytes left in the stream, so a negative or too-large
    // value reads only what is there.
    std::string packed(static_cast<size_t>(std::clamp<std::int64_t>(length, 0, available)), '\0');
    stream.ReadBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
    TMemoryStream source(std::move(packed));
    internalData_.Clear();
    Lzrw1KHExpandStream(source, internalData_);
    internalData_.SetPosition(0);
}

void TrsStreamData::LoadData()
{
    scratch_.Clear();
    // Without a handler the standard path runs. A handler may fill scratch_ itself and leave
    // doStandard false to have those bytes parsed as they are.
    bool doStandard = !OnLoadFromStream;
    if (OnLoadFromStream)
        OnLoadFromStream(this, scratch_, doStandard);
    TStream* source = &scratch_;
    bool internal = false;
    if (doStandard) {
        const std::string name = GetFullFileName();
        const bool exists = FileExists(name);
        // iflAlways reads the internal data even when a real file exists, and iflNoRealFile reads
        // it only when the file is missing. Otherwise a missing file leaves scratch_ empty and
        // nothing is parsed.
        if (internalFileLoad_ == iflAlways || (internalFileLoad_ == iflNoRealFile && !exists)) {
            source = &internalData_;
            internal = true;
        } else if (exists) {
            scratch_.LoadFromFile(name);
        }
    }
    source->SetPosition(0);
    // An empty source parses nothing, so the tree is left as it was.
    if (source->Size() > 0)
        LoadFromStream(*source);
    // The file image is not kept after parsing; the internal data stays for later loads.
    if (doStandard && !internal)
        scratch_.Clear();
}

void TrsStreamData::SaveData()
{
    scratch_.Clear();
    SaveToStream(scratch_);
    scratch_.SetPosition(0);
    // The handler sees the serialized bytes at position 0. It may store them itself and leave
    // doStandard false to skip the file write, which also leaves scratch_ filled.
    bool doStandard = !OnSaveToStream;
    if (OnSaveToStream)
        OnSaveToStream(this, scratch_, doStandard);
    if (!doStandard)
        return;
    const std::string name = GetFullFileName();
    if (options_.Contains(doAutoCreateDir))
        CreateFolders(FolderPart(name));
    scratch_.SaveToFile(name);
    scratch_.Clear();
}

std::string_view TrsStreamData::StreamBytes(TStream& stream, std::string& owned)
{
    // A memory stream is viewed in place, valid only while it is unchanged. Any other stream is
    // read whole from position 0 into owned, trimmed to the count actually read.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream))
        return memory->Bytes();
    stream.SetPosition(0);
    owned.resize(static_cast<size_t>(std::max<std::int64_t>(0, stream.Size())));
    owned.resize(
        static_cast<size_t>(stream.Read(owned.data(), static_cast<std::int64_t>(owned.size()))));
    return owned;
}

void TrsStreamData::FlushBuffer()
{
    // Pending bytes go out only when there is a current stream; the buffer is cleared either way,
    // so without one they are discarded.
    if (!buffer_.empty() && currentStream_)
        currentStream_->WriteBuffer(buffer_);
    buffer_.clear();
}
