#pragma once
// The builder's options dialog: a tree of option pages ("User Interface",
// "Operations Log"; the hidden page "Internal" keeps the first-use flag),
// the view of the operations log, and Accept, Cancel, Apply and Help.
//
// The dialog's controls are the settings: the main form loads and saves
// them with the dialog's property saver. Showing the dialog has the host
// remember every setting; Accept applies and saves, Cancel (also Esc and
// closing the window) restores what the host remembered (not what the file
// holds: its save may have failed), Apply only applies. GUI thread only.

#include "builder/qt/LogViewWindow.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TQmOptionsTree_Connector;
class TrsPropSaver;

// What the options dialog asks of the main form.
class OptionsHost {
public:
    virtual ~OptionsHost() = default;
    virtual void ApplyOptions() = 0;
    virtual bool LoadSettings() = 0;
    virtual bool SaveSettings() = 0;
    // Keeps the current settings of every form (the dialog is shown) and
    // puts them back (Cancel); nothing to put back when none were kept.
    virtual void RememberSettings() = 0;
    virtual void RestoreSettings() = 0;
    virtual void ShowHelpFile() = 0;
    virtual void ClearOperationsLog() = 0;
};

class TOptionsForm : public QDialog {
public:
    // host may be null (then the buttons only close the dialog); it must
    // outlive the dialog or be unset with SetHost(nullptr).
    explicit TOptionsForm(OptionsHost* host, QWidget* parent = nullptr);
    ~TOptionsForm() override;

    void SetHost(OptionsHost* host) { host_ = host; }

    void ButtonAcceptClick();
    void ButtonCancelClick();
    void ButtonApplyClick();
    void ButtonHelpClick();
    void ItemOperationsLogClearClick();
    void TabSheet_OperationsLogShow();

    void AcceptOptions();
    void CancelOptions();
    void ClearOperationsLog();

    // The saver of the section "OptionsForm.rsPropSaver" (its storage is the
    // main form's).
    TrsPropSaver& PropSaver() const { return *rsPropSaver; }
    // The log window that mirrors into RichEditLog.
    LogViewWindow& LogWindow() { return logWindow_; }

    QTreeWidget* OptionTreeTreeView = nullptr;
    QTabWidget* OptionTreePageControl = nullptr;
    TQmOptionsTree_Connector* QmOptionsTree_Connector = nullptr;
    QWidget* TabSheet_Internal = nullptr;
    QWidget* TabSheet_UserInterface = nullptr;
    QWidget* TabSheet_OperationsLog = nullptr;
    QCheckBox* CheckBox_FirstUse = nullptr;
    QComboBox* ComboBoxAfterScriptDoneProgress = nullptr;
    QCheckBox* CheckBoxShowMainTabHelpPanels = nullptr;
    QComboBox* ComboBox_FilenameDisplayMode = nullptr;
    QCheckBox* CheckBoxShowFrontPathParts = nullptr;
    QPlainTextEdit* RichEditLog = nullptr;
    QMenu* PopupMenuOperationsLog = nullptr;
    QPushButton* ButtonAccept = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonApply = nullptr;
    QPushButton* ButtonHelp = nullptr;

protected:
    // Esc and the window's close button cancel.
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildPages();

    OptionsHost* host_ = nullptr;
    std::unique_ptr<TrsPropSaver> rsPropSaver;
    LogViewWindow logWindow_;
};
