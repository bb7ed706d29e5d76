#pragma once
// The result dialog of the built-in update check: a caption, a message, the
// what's-new text, and buttons for the program's web page, the updater
// tool's page and closing.
//
// It has no owner window and is not modal, so the program's other windows
// stay usable. Each dialog holds its own texts. Texts are shown as plain
// text, never as markup; LF, CR LF and CR CR LF each show as one line break.
// The what's-new text shows whole, its lines broken where longer than
// sd::platform::kBoundedLineChars (see platform/qt/BoundedText.h).
// The dialog is never wider or taller than its screen: long lines, and
// addresses without a blank in them, wrap; the message can be selected and
// copied, and each page button shows its address as a tooltip. Page buttons
// open only http and https addresses, through the platform shell, and leave
// the dialog open. The Enter key ends the dialog with kUpdateResultOk, the
// Close button with kUpdateResultClose; Escape and the window's close box
// (a close the user asks for through the window system) do nothing. A close
// the program asks for (close(), closing all windows, quitting) ends it, and
// an open dialog never keeps the program running. GUI thread only.

#include <QDialog>

#include <string>

class QPlainTextEdit;
class QPushButton;
class QTextEdit;

inline constexpr int kUpdateResultOk = 1;
inline constexpr int kUpdateResultClose = 8;

class UpdateResultDialog final : public QDialog {
    Q_OBJECT

public:
    // Deleted when it ends.
    UpdateResultDialog(std::string webPage, std::string updaterPage, std::string altWebPage,
        std::string title, std::string message, std::string whatsNew);

    // The page the web page button opens: altWebPage when set, else webPage.
    const std::string& WebPageToOpen() const;
    const std::string& UpdaterPage() const { return updaterPage_; }

    void reject() override; // Escape: nothing

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OpenPage(const std::string& page);

    std::string webPage_;
    std::string updaterPage_;
    std::string altWebPage_;
    QSize Room() const; // the screen's available size
    void FitMessageHeight();

    QTextEdit* message_ = nullptr;
    QPlainTextEdit* whatsNew_ = nullptr;
    QPushButton* updaterButton_ = nullptr;
    QPushButton* webButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

// Shows the dialog with its texts and returns at once; the dialog deletes
// itself when it ends. Null when it could not be made.
UpdateResultDialog* ShowUpdateResultDialog(std::string webPage, std::string updaterPage,
    std::string altWebPage, std::string title, std::string message, std::string whatsNew);
