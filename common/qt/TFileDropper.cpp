#include "TFileDropper.h"

#include "common/core/KoConfigManager.h"

#include "platform/core/FolderWalk.h"
#include "platform/core/QtText.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <sys/stat.h>

namespace {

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
    if (OnDropDone)
        OnDropDone(this);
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
    sd::platform::FolderWalk walk(folder);
    ScanFolder(folder, walk, nullptr);
}

// One listing serves the three passes: the leaf test, the files, and (with
// RecurseAllSubFolders) the subfolders depth first in name order. Names
// beginning with "." are left out. The walk enters no folder twice.
void TFileDropper::ScanFolder(
    const std::string& folder, sd::platform::FolderWalk& walk, const sd::platform::FolderListing* known)
{
    using sd::platform::FolderItem;
    sd::platform::FolderListing scratch;
    if (!known) {
        known = &walk.List(folder, scratch);
        walk.Restart(known->id);
    }
    std::vector<FolderItem> entries;
    for (const FolderItem& item : known->items)
        if (item.name[0] != '.')
            entries.push_back(item);

    bool hasSubfolder = false;
    if (OnlyLeafs) {
        hasSubfolder = std::any_of(
            entries.begin(), entries.end(), [](const FolderItem& e) { return e.isDirectory; });
        if (!hasSubfolder && OnlyDirs)
            Report(folder);
    }
    if (!OnlyDirs && !hasSubfolder) {
        // An empty mask takes every name.
        const auto matches = [this](const std::string& name) {
            return FileMaskText.empty() || sd::MatchesWildcard(name, FileMaskText);
        };
        for (const FolderItem& e : entries)
            if (!e.isDirectory && matches(e.name))
                Report(sd::platform::JoinPath(folder, e.name));
    }
    if (!RecurseAllSubFolders)
        return;
    for (const FolderItem& e : entries) {
        if (!e.isDirectory)
            continue;
        const std::string sub = sd::platform::JoinPath(folder, e.name);
        if (!walk.Enter(sub, e))
            continue;
        if (OnlyDirs && !OnlyLeafs)
            Report(sub);
        sd::platform::FolderListing subScratch;
        ScanFolder(sub, walk, &walk.List(sub, subScratch));
    }
}

void TFileDropper::Report(const std::string& name)
{
    if (OnDrop)
        OnDrop(this, name);
}
