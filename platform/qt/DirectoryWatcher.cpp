/*
 * Watches listed folders and every folder below them with inotify, reporting changes through
 * OnChangeDirectory. Start splits the newline-separated list into pending_, and slices of
 * kFoldersPerSlice drain that queue from the event loop. Watch adds one watch and queues the
 * folder's subfolders, so the tree is walked breadth-first. ReadEvents reports events and queues
 * new folders into the same queue. Stop closes the descriptor and bumps generation_, which voids
 * queued slices and tells ReadEvents that its handler restarted the watch. seen_ (device, inode)
 * keeps each folder to one watch.
 */
#include "platform/qt/DirectoryWatcher.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sd::platform {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

// "/data/" and "x" join as "/data/x", not "/data//x".
std::string Join(const std::string& folder, const char* name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

} // namespace

DirectoryWatcher::DirectoryWatcher(QObject* parent)
    : QObject(parent)
{
}

DirectoryWatcher::~DirectoryWatcher()
{
    Stop();
}

void DirectoryWatcher::SetDirectories(const std::string& lines)
{
    // While enabled, a new list rebuilds every watch; while disabled it is only kept for the next
    // Start.
    directories_ = lines;
    if (enabled_) {
        Stop();
        Start();
    }
}

void DirectoryWatcher::SetEnabled(bool enabled)
{
    // Same state does nothing, so Start never runs twice without a Stop between.
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        Start();
    else
        Stop();
}

void DirectoryWatcher::Start()
{
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        std::fprintf(stderr, "Folder watch unavailable: %s\n", std::strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadEvents(); });
    size_t pos = 0;
    // The <= reads the last line even without a final newline: "a\nb" yields "a", then "b", then
    // pos 4 ends the loop.
    while (pos <= directories_.size()) {
        size_t end = directories_.find('\n', pos);
        if (end == std::string::npos)
            end = directories_.size();
        std::string line = directories_.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            pending_.emplace_back(line, true);
        pos = end + 1;
    }
    // The first slice runs from the event loop too: set-up never delays the
    // caller.
    if (!pending_.empty() && !sliceQueued_) {
        sliceQueued_ = true;
        const std::uint64_t generation = generation_;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_)
                WalkSlice();
        });
    }
}

void DirectoryWatcher::Stop()
{
    // The new generation turns every timer queued earlier into a no-op.
    ++generation_;
    sliceQueued_ = false;
    pending_.clear();
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_); // drops every watch
    fd_ = -1;
    // Watch descriptors of a closed inotify descriptor mean nothing, so their maps go too.
    paths_.clear();
    seen_.clear();
    limitReported_ = false;
}

void DirectoryWatcher::FinishSetUp()
{
    // Drains the queue at once, including the subfolders each Watch adds while it runs.
    while (!pending_.empty()) {
        auto [folder, isRoot] = pending_.front();
        pending_.pop_front();
        Watch(folder, isRoot);
    }
}

void DirectoryWatcher::WalkSlice()
{
    sliceQueued_ = false;
    // Bounds the work of each event-loop turn; one Watch can queue many folders.
    for (int i = 0; i < kFoldersPerSlice && !pending_.empty(); ++i) {
        auto [folder, isRoot] = pending_.front();
        pending_.pop_front();
        Watch(folder, isRoot);
    }
    if (!pending_.empty()) {
        sliceQueued_ = true;
        const std::uint64_t generation = generation_;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_)
                WalkSlice();
        });
    }
}

void DirectoryWatcher::Watch(const std::string& folder, bool isRoot)
{
    if (fd_ < 0)
        return;
    // A root may be a link (the user named it); below a root links are
    // never followed.
    struct stat st { };
    // lstat does not follow links, so a link below a root fails S_ISDIR and is skipped.
    if ((isRoot ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0
        || !S_ISDIR(st.st_mode))
        return;
    const FileId id { std::uint64_t(st.st_dev), std::uint64_t(st.st_ino) };
    // A folder reached twice, through two roots or a loop, gets one watch.
    if (!seen_.insert(id).second)
        return; // watched already
    const std::uint32_t mask = isRoot ? kMask : (kMask | IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd < 0) {
        // Reported once until the next Stop.
        if ((errno == ENOSPC || errno == ENOMEM) && !limitReported_) {
            limitReported_ = true;
            std::fprintf(stderr, "Folder watch limit reached: %s and others are not watched.\n",
                folder.c_str());
        }
        return;
    }
    paths_[wd] = Watched { folder, id };
    // If listing fails, the watch stays but adds no subfolders.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        // DT_UNKNOWN needs an lstat to tell folders apart; DT_LNK entries are never queued.
        if (item->d_type == DT_DIR)
            pending_.emplace_back(Join(folder, item->d_name), false);
        else if (item->d_type == DT_UNKNOWN) {
            const std::string path = Join(folder, item->d_name);
            struct stat sub { };
            if (::lstat(path.c_str(), &sub) == 0 && S_ISDIR(sub.st_mode))
                pending_.emplace_back(path, false);
        }
    }
    ::closedir(dir);
}

void DirectoryWatcher::ReadEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool walkNew = false;
    const std::uint64_t generation = generation_;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so a drained queue ends the loop with -1.
        if (got <= 0)
            break;
        for (ssize_t pos = 0; pos < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
            // Each record is the header plus len bytes of name.
            pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow names no watched folder, so it is reported before the paths_ lookup,
            // with an empty path.
            if (event->mask & IN_Q_OVERFLOW) {
                if (OnChangeDirectory)
                    OnChangeDirectory(Change::Overflow, std::string());
                continue;
            }
            const auto it = paths_.find(event->wd);
            if (it == paths_.end())
                continue;
            if (event->mask & IN_IGNORED) {
                // The folder went: its inode may come back as another folder.
                seen_.erase(it->second.id);
                paths_.erase(it);
                continue;
            }
            const std::string path
                = event->len > 0 ? Join(it->second.folder, event->name) : it->second.folder;
            // The created or moved-in folder goes into the queue, so it and its subfolders get
            // watches.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                pending_.emplace_back(path, false);
                walkNew = true;
            }
            const Change kind = (event->mask & IN_ATTRIB) ? Change::Attributes : Change::File;
            if (OnChangeDirectory)
                OnChangeDirectory(kind, path);
            if (generation != generation_)
                return; // the handler stopped or restarted the watch
        }
    }
    // Runs the first slice now, but only when no slice is queued, so two chains never run.
    if (walkNew && !sliceQueued_)
        WalkSlice();
}

} // namespace sd::platform
