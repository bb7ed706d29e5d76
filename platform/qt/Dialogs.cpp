/*
 * Serves Dialogs with Qt's own folder dialog. QtDialogs builds one FolderDialog per call, runs it
 * modally and returns the first selected path. The dialog applies the request's options when built
 * and calls placed once, on its first show. It asks selectionChanged whenever the current folder
 * changes and again on confirmation. It keeps the answer for the last path, so each selection is
 * asked about once.
 */
#include "Dialogs.h"

#include "platform/core/QtText.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>

namespace sd::platform {
namespace {

// Qt's own folder dialog (never the desktop's native one: only Qt's lets us
// place it, refuse a selection and hide the path line), with the request's
// hooks for placement and confirmation.
class FolderDialog final : public QFileDialog {
public:
    explicit FolderDialog(const FolderRequest& request)
        : request_(request)
    {
        // Set first: the findChild lookups below need Qt's widget dialog, not a native one.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly);
        // ReadOnly keeps the user from creating folders unless the request offers the button.
        setOption(QFileDialog::ReadOnly, !request.newFolderButton);
        setWindowFlag(Qt::WindowStaysOnTopHint, request.onTop);
        if (!request.title.empty())
            setWindowTitle(ToQ(request.title));
        if (!request.startFolder.empty())
            setDirectory(ToQ(request.startFolder));
        if (!request.editBox) {
            // The dialog's own children; when Qt names them otherwise the line stays.
            for (const char* name : { "fileNameEdit", "fileNameLabel" })
                if (auto* w = findChild<QWidget*>(QString::fromLatin1(name)))
                    w->hide();
        }
        // Asking on every change fills the cache, so accept() usually reuses that answer.
        connect(this, &QFileDialog::currentChanged, this,
            [this](const QString& path) { AllowedToConfirm(path); });
    }

    void accept() override
    {
        const QString chosen = selectedFiles().value(0);
        // A refused folder keeps the dialog open; an empty selection goes to QFileDialog unasked.
        if (!chosen.isEmpty() && !AllowedToConfirm(chosen))
            return;
        QFileDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        // placedOnce_ limits the callback to the first show; later shows keep the current
        // position.
        if (placedOnce_ || !request_.placed)
            return;
        placedOnce_ = true;
        const QRect frame = frameGeometry();
        int left = frame.left();
        int top = frame.top();
        request_.placed(left, top, frame.width(), frame.height());
        // Only a changed left or top moves the window; width and height are passed for
        // information.
        if (left != frame.left() || top != frame.top())
            move(left, top);
    }

private:
    // Asks the request about a folder once per selection.
    bool AllowedToConfirm(const QString& path)
    {
        if (!request_.selectionChanged)
            return true;
        // lastAnswered_ separates the first call from a repeat of the still-empty lastPath_.
        if (path != lastPath_ || !lastAnswered_) {
            lastPath_ = path;
            lastAnswered_ = true;
            lastAllowed_ = request_.selectionChanged(FromQ(path));
        }
        return lastAllowed_;
    }

    const FolderRequest& request_;
    bool placedOnce_ = false;
    QString lastPath_;
    bool lastAnswered_ = false;
    bool lastAllowed_ = true;
};

class QtDialogs final : public Dialogs {
public:
    std::optional<std::string> BrowseForFolder(const FolderRequest& request) override
    {
        FolderDialog dialog(request);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty())
            return std::nullopt;
        return FromQ(chosen.first());
    }
};

} // namespace

// One instance, made on first use.
template <> Dialogs& DefaultService<Dialogs>()
{
    static QtDialogs s;
    return s;
}

} // namespace sd::platform
