// TMainForm: the menu bar, the File menu's recent-project entries, the
// quotes editor's popup menu and the keys of the grid and the editor.

#include "builder/core/BuilderVersion.h"
#include "builder/core/ProjectFile.h"
#include "builder/qt/MainFormUnit.h"
#include "builder/qt/MemoFindDialog.h"
#include "builder/qt/TMRUFiles.h"
#include "platform/core/QtText.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextDocument>

// The add helper stores each new action in its member pointer and also returns it, so it can be
// used inline.
void TMainForm::BuildMenus()
{
    auto add = [](QMenu* menu, QAction*& action, const char* name, const char* text) {
        action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromUtf8(name));
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, NewClientAccountItem, "NewClientAccountItem",
        "&New Project (Clear main form to defaults)");
    add(file, LoadClientAccountItem, "LoadClientAccountItem", "&Load Project..");
    file->addSeparator();
    add(file, SaveClientAccountItem, "SaveClientAccountItem", "&Save Project");
    SaveClientAccountItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    add(file, SaveClientAccountAsItem, "SaveClientAccountAsItem", "Save Project As..");
    // These two separators bracket the recent-project entries. RebuildRecentMenu inserts them
    // before recentFilesEnd_, so they sit above Exit.
    recentFilesSeparator_ = file->addSeparator();
    recentFilesSeparator_->setObjectName(QStringLiteral("RecentFilesSeparator"));
    recentFilesEnd_ = file->addSeparator();
    // RebuildRecentMenu does nothing until this is set.
    fileMenu_ = file;
    add(file, ExitItem, "ExitItem", "E&xit");
    connect(ExitItem, &QAction::triggered, this, [this] { RequestExit(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    add(view, OptionsandPreferencesItem, "OptionsandPreferencesItem", "&Options and Preferences");
    connect(OptionsandPreferencesItem, &QAction::triggered, this, [this] { ShowOptionsDialog(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help, HelpContentsItem, "HelpContentsItem", "&Help contents");
    connect(HelpContentsItem, &QAction::triggered, this, [this] { ShowHelpFile(); });
    help->addSeparator();
    add(help, UpdateCheckItem, "UpdateCheckItem", "&Check for updates");
    add(help, VisitHomepageItem, "VisitHomepageItem", "Visit program &Homepage");
    add(help, VisitForumItem, "VisitForumItem", "Visit program &Forum");

    connect(UpdateCheckItem, &QAction::triggered, this, [this] { StartUpdateCheck("-show"); });
    connect(VisitHomepageItem, &QAction::triggered, this, [this] { OpenUrl(kHomepageAddress); });
    connect(VisitForumItem, &QAction::triggered, this, [this] { OpenUrl(kForumAddress); });
}

// Must run after BuildMenus, since these actions are made there. New and Load go ahead only when
// AskSaveChanges returns true. Cancelling the question, or a save that fails, stops them.
void TMainForm::ConnectProjectCommands()
{
    connect(NewClientAccountItem, &QAction::triggered, this, [this] {
        if (AskSaveChanges(true))
            NewProject();
    });
    connect(LoadClientAccountItem, &QAction::triggered, this, [this] {
        if (AskSaveChanges(true))
            LoadProjectDialog();
    });
    // With no current file, SaveProject opens the save dialog even for plain Save.
    connect(SaveClientAccountItem, &QAction::triggered, this,
        [this] { SaveProject(currentProjectFile_, false); });
    connect(SaveClientAccountAsItem, &QAction::triggered, this,
        [this] { SaveProject(currentProjectFile_, true); });
}

void TMainForm::RebuildRecentMenu()
{
    if (!fileMenu_)
        return;
    // Each old entry leaves the menu now and is deleted later.
    for (QAction* action : recentActions_) {
        // Later, not now: the action may be the one whose click runs this.
        fileMenu_->removeAction(action);
        // The name is cleared so the old action, which lives until its deletion, no longer shares
        // an MRUFilesItem name with the new entries.
        action->setObjectName(QString());
        action->deleteLater();
    }
    recentActions_.clear();
    int number = 0;
    // Numbered from 1 in list order. The & makes the number the entry's access key, as in "&1
    // name".
    for (const QString& path : MRUFiles->files) {
        const std::string file = sd::FromQ(path);
        auto* action = new QAction(
            QStringLiteral("&%1 %2").arg(++number).arg(sd::ToQ(ProjectFileName(file))), fileMenu_);
        action->setObjectName(QStringLiteral("MRUFilesItem%1").arg(number));
        action->setStatusTip(QStringLiteral("Open %1").arg(path));
        action->setToolTip(action->statusTip());
        // The path is captured by value, so a click opens the path the entry was built with.
        connect(action, &QAction::triggered, this, [this, file] { RecentFileClick(file); });
        fileMenu_->insertAction(recentFilesEnd_, action);
        recentActions_.push_back(action);
    }
    // With no entries, the lower separator is hidden so two separators don't stack above Exit.
    recentFilesEnd_->setVisible(!recentActions_.isEmpty());
}

// Handles only key presses on the grid and the quotes editor. Returning true consumes the key.
// Anything else goes to the base filter.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    const bool ctrl = keyEvent->modifiers().testFlag(Qt::ControlModifier);
    if (watched == NextGridImages) {
        // Delete or D, whatever modifiers are held, removes the selection.
        if (key == Qt::Key_Delete || key == Qt::Key_D) {
            RemoveSelectedImages();
            return true;
        }
        // Ctrl+A selects every grid row for removal.
        if (ctrl && key == Qt::Key_A) {
            NextGridImages->selectAll();
            return true;
        }
    } else if (watched == AdvMemoInput && ctrl) {
        if (key == Qt::Key_A) {
            AdvMemoInput->selectAll();
            return true;
        }
        if (key == Qt::Key_F) {
            ItemInput_FindClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Builds the quotes editor's popup menu and its find dialog, and installs the key filter.
void TMainForm::BuildQuotesPopup()
{
    PopupMenu_TextInput = new QMenu(AdvMemoInput);
    PopupMenu_TextInput->setObjectName(QStringLiteral("PopupMenu_TextInput"));
    QMenu* menu = PopupMenu_TextInput;
    // The shortcuts are shown only; the editor's own keys do the work.
    auto add = [menu](QAction*& action, const char* name, const char* text, QKeySequence keys) {
        action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromUtf8(name));
        action->setShortcut(keys);
        action->setShortcutVisibleInContextMenu(!keys.isEmpty());
        return action;
    };
    QPlainTextEdit* memo = AdvMemoInput;
    connect(add(ItemInput_Undo, "ItemInput_Undo", "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)),
        &QAction::triggered, memo, &QPlainTextEdit::undo);
    connect(add(ItemInput_Redo, "ItemInput_Redo", "Redo", QKeySequence(Qt::CTRL | Qt::Key_Y)),
        &QAction::triggered, memo, &QPlainTextEdit::redo);
    menu->addSeparator();
    connect(add(ItemInput_Copy, "ItemInput_Copy", "Copy", QKeySequence(Qt::CTRL | Qt::Key_C)),
        &QAction::triggered, memo, &QPlainTextEdit::copy);
    connect(add(ItemInput_Cut, "ItemInput_Cut", "Cut", QKeySequence(Qt::CTRL | Qt::Key_X)),
        &QAction::triggered, memo, &QPlainTextEdit::cut);
    connect(add(ItemInput_Paste, "ItemInput_Paste", "Paste", QKeySequence(Qt::CTRL | Qt::Key_V)),
        &QAction::triggered, memo, &QPlainTextEdit::paste);
    // Delete has no shortcut and removes only the selected text.
    connect(add(ItemInput_Delete, "ItemInput_Delete", "Delete", QKeySequence()),
        &QAction::triggered, memo, [memo] { memo->textCursor().removeSelectedText(); });
    menu->addSeparator();
    connect(add(ItemInput_Find, "ItemInput_Find", "Find", QKeySequence(Qt::CTRL | Qt::Key_F)),
        &QAction::triggered, this, [this] { ItemInput_FindClick(); });
    // Replace has no operation of its own yet: shown, not offered.
    add(ItemInput_Replace, "ItemInput_Replace", "Replace", QKeySequence())->setEnabled(false);
    menu->addSeparator();
    connect(add(ItemInput_SelectAll, "ItemInput_SelectAll", "Select All",
                QKeySequence(Qt::CTRL | Qt::Key_A)),
        &QAction::triggered, memo, &QPlainTextEdit::selectAll);

    // Find is opened from both the menu item and Ctrl+F.
    AdvMemoFindDialog_Input = new TMemoFindDialog(AdvMemoInput, this);
    memo->setContextMenuPolicy(Qt::CustomContextMenu);
    // The enabled states are refreshed right before each popup, so they match the editor and
    // clipboard at that moment.
    connect(memo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu_TextInputPopup();
        PopupMenu_TextInput->popup(AdvMemoInput->viewport()->mapToGlobal(at));
    });
    memo->installEventFilter(this);
}

// Undo and Redo follow the document's history. Copy, Cut and Delete need a selection. Paste needs
// text on the clipboard, and a clipboard with no data counts as empty.
void TMainForm::PopupMenu_TextInputPopup()
{
    QTextDocument* document = AdvMemoInput->document();
    ItemInput_Undo->setEnabled(document->isUndoAvailable());
    ItemInput_Redo->setEnabled(document->isRedoAvailable());
    const bool selection = AdvMemoInput->textCursor().hasSelection();
    for (QAction* item : { ItemInput_Copy, ItemInput_Cut, ItemInput_Delete })
        item->setEnabled(selection);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ItemInput_Paste->setEnabled(clip && clip->hasText());
}

void TMainForm::ItemInput_FindClick()
{
    AdvMemoFindDialog_Input->Execute();
}
