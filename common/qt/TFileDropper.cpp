#include "TFileDropper.h"

#include "common/core/KoConfigManager.h"

#include "platform/core/QtText.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct FolderEntry {
    std::string name;
    bool isFolder;
};

// The folder's entries sorted by name, without names beginning with ".";
// empty when the folder cannot be listed.
std::vector<FolderEntry> ListFolder(const std::string& folder)
{
    std::vector<FolderEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code typeError;
        entries.push_back({ std::move(name), it->is_directory(typeError) });
    }
    std::sort(entries.begin(), entries.end(),
        [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// A name counts as a folder unless it can be read as something else.
bool CountsAsFolder(const std::string& name)
{
    struct stat st { };
    return ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
}

// The local paths a drag carries; remote URLs are left out.
std::vector<std::string> LocalFiles(const QMimeData* mime)
{
    std::vector<std::string> names;
    if (!mime || !mime->hasUrls())
        return names;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        std::string name = sd::FromQ(url.toLocalFile());
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

// Takes the drag as a copy (or link): a drop source must never take a drop
// here for a move and delete what it dragged. False when it offers neither.
bool AcceptAsCopy(QDropEvent* e)
{
    if (e->possibleActions() & Qt::CopyAction)
        e->setDropAction(Qt::CopyAction);
    else if (e->possibleActions() & Qt::LinkAction)
        e->setDropAction(Qt::LinkAction);
    else
        return false;
    e->accept();
    return true;
}

} // namespace

TFileDropper::TFileDropper(QObject* parent)
    : QObject(parent)
{
}

TFileDropper::~TFileDropper()
{
    Unhook();
}

void TFileDropper::SetDropSite(QWidget* site)
{
    if (site == site_)
        return;
    Unhook();
    if (site)
        Hook(site);
}

void TFileDropper::Hook(QWidget* site)
{
    site_ = site;
    siteAcceptedDrops_ = site->acceptDrops();
    site->setAcceptDrops(true);
    site->installEventFilter(this);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(site)) {
        // Drags are delivered to the viewport of a scroll area.
        viewport_ = area->viewport();
        viewportAcceptedDrops_ = viewport_->acceptDrops();
        viewport_->setAcceptDrops(true);
        viewport_->installEventFilter(this);
    }
}

void TFileDropper::Unhook()
{
    if (viewport_) {
        viewport_->removeEventFilter(this);
        viewport_->setAcceptDrops(viewportAcceptedDrops_);
    }
    if (site_) {
        site_->removeEventFilter(this);
        site_->setAcceptDrops(siteAcceptedDrops_);
    }
    viewport_ = nullptr;
    site_ = nullptr;
}

bool TFileDropper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != site_.data() && watched != viewport_.data())
        return false;
    // Drags of local files are the dropper's alone, also when it refuses them.
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        if (LocalFiles(e->mimeData()).empty())
            return false;
        if (!AcceptAsCopy(e))
            e->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const std::vector<std::string> names = LocalFiles(e->mimeData());
        if (names.empty())
            return false;
        if (AcceptAsCopy(e))
            DropFiles(names);
        else
            e->ignore();
        return true;
    }
    default:
        return false;
    }
}

void TFileDropper::DropFiles(const std::vector<std::string>& names)
{
    multiDropTotal_ = static_cast<int32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        multiDropIndex_ = static_cast<int32_t>(i);
        DropItem(names[i]);
    }
}

void TFileDropper::DropItem(const std::string& name)
{
    if (!CountsAsFolder(name) && !OnlyDirs) {
        Report(name);
        return;
    }
    if (!AllowDir)
        return;
    if (RecurseAllSubFolders || RecurseOneSubFolder) {
        if (OnlyDirs && !OnlyLeafs)
            Report(name);
        DropFolder(name);
    } else {
        Report(name);
    }
}

void TFileDropper::DropFolder(const std::string& folder)
{
    visited_.clear();
    ScanFolder(folder);
    visited_.clear();
}

// One listing serves the three passes: the leaf test, the files, and (with
// RecurseAllSubFolders) the subfolders depth first in name order. A folder
// already entered in this scan (through a symbolic link) is not entered again.
void TFileDropper::ScanFolder(const std::string& folder)
{
    struct stat st { };
    if (::stat(folder.c_str(), &st) == 0
        && !visited_.insert({ static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino) })
                .second)
        return;

    const std::vector<FolderEntry> entries = ListFolder(folder);
    bool hasSubfolder = false;
    if (OnlyLeafs) {
        hasSubfolder = std::any_of(
            entries.begin(), entries.end(), [](const FolderEntry& e) { return e.isFolder; });
        if (!hasSubfolder && OnlyDirs)
            Report(folder);
    }
    if (!OnlyDirs && !hasSubfolder) {
        // An empty mask takes every name.
        const auto matches = [this](const std::string& name) {
            return FileMaskText.empty() || sd::MatchesWildcard(name, FileMaskText);
        };
        for (const FolderEntry& e : entries)
            if (!e.isFolder && matches(e.name))
                Report(Join(folder, e.name));
    }
    if (!RecurseAllSubFolders)
        return;
    for (const FolderEntry& e : entries) {
        if (!e.isFolder)
            continue;
        const std::string sub = Join(folder, e.name);
        struct stat subSt { };
        if (::stat(sub.c_str(), &subSt) == 0
            && visited_.count(
                { static_cast<uint64_t>(subSt.st_dev), static_cast<uint64_t>(subSt.st_ino) }))
            continue;
        if (OnlyDirs && !OnlyLeafs)
            Report(sub);
        ScanFolder(sub);
    }
}

void TFileDropper::Report(const std::string& name)
{
    if (OnDrop)
        OnDrop(this, name);
}
