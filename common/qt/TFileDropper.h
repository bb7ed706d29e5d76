#pragma once
// File dropper component: makes a control accept files and folders dragged
// from the desktop and reports each resulting name through OnDrop, scanning
// dropped folders when asked to. Held by a form; GUI thread only.
//
// The dropper takes over file drops (local file URLs) on its DropSite; every
// other event, and drags that carry no local file, go on to the control's own
// handlers. Remote URLs in a drop are ignored.

#include "platform/core/FolderWalk.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TFileDropper : public QObject {
public:
    explicit TFileDropper(QObject* parent = nullptr);
    ~TFileDropper() override;

    // The control that accepts drops. Setting it hooks that control (a scroll
    // area's viewport too) and unhooks the previous one; null unhooks.
    void SetDropSite(QWidget* site);
    QWidget* DropSite() const { return site_; }

    // Raised once per reported name, with the dropper as sender.
    std::function<void(QObject* sender, const std::string& filename)> OnDrop;
    // Raised once after a whole drop (DropFiles) was reported, also when it
    // reported nothing: a receiver may gather the names OnDrop gives and
    // take them in at once here (one grid update for a folder of thousands).
    std::function<void(QObject* sender)> OnDropDone;

    bool AllowDir = true; // folders are accepted at all
    bool OnlyDirs = false; // names are reported as folders, files of folders are not
    bool OnlyLeafs = false; // only folders without subfolders count
    bool RecurseAllSubFolders = false; // dropped folders are walked through every level
    bool RecurseOneSubFolder = false; // dropped folders' own entries are scanned
    std::string FileMaskText; // pattern for files in scanned folders; "" for all

    // During OnDrop: the number of names in the drop, and the 0-based position
    // of the dropped name being handled (also for every name found inside it).
    int32_t MultiDropIndex() const { return multiDropIndex_; }
    int32_t MultiDropTotal() const { return multiDropTotal_; }

    // Handles one drop of local paths as a drop on the site does.
    void DropFiles(const std::vector<std::string>& names);
    // One dropped name, by the flags above.
    void DropItem(const std::string& name);
    // Reports what a dropped folder holds, by the flags above: names beginning
    // with "." are skipped, entries come in name order, and a folder is never
    // entered twice (symbolic links).
    void DropFolder(const std::string& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Hook(QWidget* site);
    void Unhook();
    void ScanFolder(const std::string& folder, sd::platform::FolderWalk& walk,
        const sd::platform::FolderListing* listing);
    void Report(const std::string& name);

    QPointer<QWidget> site_;
    QPointer<QWidget> viewport_; // the site's viewport when it is a scroll area
    bool siteAcceptedDrops_ = false;
    bool viewportAcceptedDrops_ = false;
    int32_t multiDropIndex_ = 0;
    int32_t multiDropTotal_ = 0;
    // Folders entered while one dropped name is scanned, by device and inode.
};
