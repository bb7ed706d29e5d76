#pragma once
// Watches folder trees for changed files (inotify): every folder below each
// root, new subfolders as they appear. Reports each change with its kind and
// the file's path on the GUI thread.
//
// Set-up walks the trees in slices from the event loop, so a large tree
// (thousands of folders) never blocks the program; changes in a folder are
// reported from the moment its slice ran. A symbolic link to a folder is
// never followed below a root, and a folder reached twice (a root inside
// another root, or a root that is a link to a watched folder) is watched
// once. When the kernel's watch limit is reached, the rest goes unwatched
// (one line on stderr). An overflow of the kernel's event queue is reported
// as kind Overflow: anything may have changed.
//
// GUI thread only.

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace sd::platform {

class DirectoryWatcher : public QObject {
public:
    enum class Change {
        File, // created, written, deleted or renamed
        Attributes, // times or permissions only
        Overflow, // events were lost
    };

    // Folders walked per event-loop turn during set-up.
    static constexpr int kFoldersPerSlice = 250;

    explicit DirectoryWatcher(QObject* parent = nullptr);
    ~DirectoryWatcher() override;

    // Roots, one folder per line (empty lines ignored). Restarts the watch
    // when enabled.
    void SetDirectories(const std::string& lines);
    const std::string& Directories() const { return directories_; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    // True while folders wait to be walked.
    bool SettingUp() const { return !pending_.empty(); }
    int WatchedFolders() const { return static_cast<int>(paths_.size()); }
    // Walks everything still pending now (tests and benchmarks).
    void FinishSetUp();

    std::function<void(Change kind, const std::string& path)> OnChangeDirectory;

private:
    void Start();
    void Stop();
    void WalkSlice();
    void Watch(const std::string& folder, bool isRoot);
    void ReadEvents();

    std::string directories_;
    bool enabled_ = false;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    using FileId = std::pair<std::uint64_t, std::uint64_t>; // device, inode
    struct Watched {
        std::string folder;
        FileId id;
    };
    std::unordered_map<int, Watched> paths_; // by watch descriptor
    std::set<FileId> seen_;
    std::deque<std::pair<std::string, bool>> pending_; // folder, is a root
    bool sliceQueued_ = false;
    bool limitReported_ = false;
    std::uint64_t generation_ = 0; // bumped by Stop: cancels queued slices
};

} // namespace sd::platform
