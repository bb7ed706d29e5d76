#pragma once
// The builder's progress dialog "Script Execution Progress..": a header, a
// log of lines in two styles (0 normal, 6 error in red), a label above a
// percentage bar, and Abort/Ok buttons. One instance, owned by the main
// form (a child window that stays above it), is shown modeless while a build
// runs and until it is closed; the main form disables its other windows
// meanwhile (TMainForm::StartProgress). GUI thread only:
// output of a worker thread reaches it through the main form's hand-over
// (InstallerBuild::ProcessLineV2 / FlushPendingOutput).
//
// States: hidden -> running (ShowForRun: Abort shown) -> finished
// (ShowOkButton: Ok shown, Abort hidden) -> hidden (the host's
// CloseProgress). Log lines are plain text, never HTML.

#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// What the dialog asks of its owner.
class ProgressHost {
public:
    virtual ~ProgressHost() = default;
    // Stops the running child program and sets the abort flag.
    virtual void StopRun() = 0;
    // Closes the dialog, which gives the other windows their input back.
    virtual void CloseProgress() = 0;
    // The owner's window, brought to the front when the dialog closes.
    virtual QWidget* HostWindow() = 0;
};

class TProgressForm : public QDialog {
public:
    TProgressForm(ProgressHost* host, QWidget* parent = nullptr);

    void ShowForRun(bool clear);
    void ShowOkButton();
    void SetHeader(const std::string& text);
    // total steps of the bar: each step is 100 / total units (1 for 0).
    void SetTotal(int total);
    // pos -1 keeps the bar; text "." keeps the label; longer texts are cut
    // to 160 characters.
    void SetProgress(int pos, const std::string& text);
    // Appends text without its trailing CR/LF, one paragraph per line.
    void AddLine(const std::string& text, int style);
    // Stops the run through the host; Abort shows text, disabled.
    void Abort(const std::string& text);

    void ButtonAbortClick();
    void ButtonOkClick();
    void RichViewVScrolled();
    void FormClose();

    // State for tests and the host.
    double Scale() const { return scale_; }
    double BarPosition() const { return position_; }
    bool FollowsEnd() const { return scrollToEnd_; }
    std::string LogText() const;
    int LogParagraphs() const;

    QLabel* LabelProgressHeader = nullptr;
    QTextEdit* RichView = nullptr;
    QLabel* LabelAboveProgress = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* ButtonAbort = nullptr;
    QPushButton* ButtonOk = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetBarPosition(double position);

    ProgressHost* host_;
    double scale_ = 1.0;
    double position_ = 0.0;
    bool scrollToEnd_ = true;
    bool empty_ = true;
};
