/*
 * Checks the build progress dialog and the main form's use of it. The fixture builds a main form
 * over a temporary program folder, gives it an options form and a progress dialog, counts
 * OnStopRun calls and shows the form. The tests cover the bar and label arithmetic, the log's
 * paragraphs and colours, how a run disables and restores other windows, when the dialog closes
 * itself after a run, and the elapsed time taken from the fake clock.
 */
#include "builder/qt/MainFormUnit.h"
#include "builder/qt/OptionsFormUnit.h"
#include "builder/qt/ProgressFormUnit.h"
#include "platform/core/QtText.h"

#include "tests/builder/WindowBlockedWatch.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>


using sd::test::TempDir;

namespace {

class ProgressTest : public testing::Test {
protected:
    ProgressTest()
    {
        // ConfigDir.ini points the data folder into the temporary tree before the form starts up.
        dir.Write("prog/ConfigDir.ini", "CONFIGDIR=" + dir / "data" + "\r\n");
        form = std::make_unique<TMainForm>(dir / "prog/");
        form->SetOptionsForm(new TOptionsForm(form.get(), form.get()));
        form->StartUp();
        progress = std::make_unique<TProgressForm>(form.get());
        form->SetProgressForm(progress.get());
        // Counts each request to stop the run, so the Abort button's effect can be checked.
        form->OnStopRun = [this] { ++stops; };
        form->show();
    }
    // The dialog is deleted first, while the form it was given still exists.
    ~ProgressTest() override { progress.reset(); }

    // Text of the label above the bar.
    std::string Above() const { return sd::FromQ(progress->LabelAboveProgress->text()); }

    // The fake machine's clock drives the elapsed-time test.
    sd::test::FakeMachine machine;
    TempDir dir;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TProgressForm> progress;
    int stops = 0;
};

} // namespace

TEST_F(ProgressTest, BarAndLabel)
{
    // With no total the value is the position itself: 7 gives 7.
    progress->SetTotal(0);
    progress->SetProgress(7, "step");
    EXPECT_DOUBLE_EQ(progress->BarPosition(), 7);
    progress->SetTotal(40);
    EXPECT_TRUE(Above().empty());
    // With a total of 40, 20 gives 20 / 40 = 50 percent, shown as 50% in the bar.
    progress->SetProgress(20, "half");
    EXPECT_DOUBLE_EQ(progress->BarPosition(), 50);
    EXPECT_EQ(progress->ProgressBar->text(), QStringLiteral("50%"));
    // -1 leaves the position as it is, and the text "." leaves the label unchanged.
    progress->SetProgress(-1, ".");
    EXPECT_DOUBLE_EQ(progress->BarPosition(), 50);
    EXPECT_EQ(Above(), "half");
    // A longer text is cut to its first 160 characters.
    progress->SetProgress(-1, std::string(200, 'x'));
    EXPECT_EQ(Above(), std::string(160, 'x'));
    // The header shows markup as plain text, and setting it clears the label above the bar.
    progress->SetHeader("<b>header</b>");
    EXPECT_EQ(progress->LabelProgressHeader->text(), QStringLiteral("<b>header</b>"));
    EXPECT_EQ(progress->LabelProgressHeader->textFormat(), Qt::PlainText);
    EXPECT_TRUE(Above().empty());
}

TEST_F(ProgressTest, LinesBecomeParagraphsOfPlainText)
{
    progress->ShowForRun(true);
    // A trailing line end makes no empty paragraph, while a CR LF inside a text splits it into two
    // paragraphs.
    progress->AddLine("one\r\n", 0);
    EXPECT_EQ(progress->LogParagraphs(), 1);
    progress->AddLine("a\r\nb\r\n", 0);
    // The value 6 colours the line red, as its first fragment's foreground shows.
    progress->AddLine("<i>error</i>", 6);
    EXPECT_EQ(progress->LogParagraphs(), 4);
    EXPECT_EQ(progress->LogText(), "one\na\nb\n<i>error</i>");
    const QTextBlock last = progress->RichView->document()->lastBlock();
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
    // Showing the dialog for a new run clears the log.
    progress->ShowForRun(true);
    EXPECT_EQ(progress->LogParagraphs(), 0);
}

TEST_F(ProgressTest, RunFinishAndCloseHoldTheOtherWindows)
{
    // Two other windows: one enabled, which the run must disable and restore, and one already
    // disabled, which must stay so.
    auto* other = new QWidget;
    other->show();
    auto* disabledBefore = new QWidget;
    disabledBefore->setEnabled(false);
    disabledBefore->show();
    // Qt drops the window system's close for a window a modal dialog
    // blocks: the main window must never be blocked, only disabled.
    BlockedWatch blocked(form->windowHandle());

    // The dialog belongs to the main window and is the one window that takes
    // input while it is shown: the main window cannot cover it.
    EXPECT_EQ(progress->parentWidget(), form.get());
    EXPECT_TRUE(progress->isWindow());
    // The dialog is not modal, yet the run disables every other window; a header ending in a dot
    // is shown with two more.
    form->StartProgress("Building Screen Saver.", true, "");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->isEnabled());
    EXPECT_FALSE(form->isEnabled());
    EXPECT_FALSE(other->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(sd::FromQ(progress->LabelProgressHeader->text()), "Building Screen Saver...");
    EXPECT_EQ(form->StatusText(), "Building Screen Saver...");
    // A non-empty third argument replaces the header text.
    form->StartProgress("Script files created.", true, "Second stage");
    EXPECT_EQ(sd::FromQ(progress->LabelProgressHeader->text()), "Second stage");

    // Abort asks the form to stop once, sets the abort flag and disables the button under the text
    // Aborting..
    progress->ButtonAbortClick();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(form->AbortFlag());
    EXPECT_FALSE(progress->ButtonAbort->isEnabled());
    EXPECT_EQ(progress->ButtonAbort->text(), QStringLiteral("Aborting.."));

    // Finishing clears the abort flag; a failure puts "Aborted: " and the message in the status
    // and, indented by three blanks, in the log.
    form->FinishProgress(false, "Done.", true);
    EXPECT_FALSE(form->AbortFlag());
    EXPECT_EQ(form->StatusText(), "Aborted: Done.");
    EXPECT_TRUE(progress->ButtonOk->isVisible());
    EXPECT_FALSE(progress->ButtonAbort->isVisible());
    EXPECT_NE(progress->LogText().find("   Aborted: Done."), std::string::npos);
    EXPECT_FALSE(form->isEnabled()) << "until Ok";
    EXPECT_TRUE(progress->isEnabled());

    // Ok hides the dialog and re-enables only the windows the run disabled.
    progress->ButtonOkClick();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(other->isEnabled());
    EXPECT_FALSE(disabledBefore->isEnabled()) << "was disabled before the run";
    EXPECT_EQ(blocked.count, 0);
    delete other;
    delete disabledBefore;
}

TEST_F(ProgressTest, DelayedCloseOnlyAfterASuccessfulRunWhenAsked)
{
    // option is the index in the options form's combo box; closes says whether the delayed close
    // hides the dialog.
    struct Case {
        int option; // 0 "Automatically close after a short delay", 1 "Wait for user ..."
        bool ok;
        bool abortAfterFinish;
        bool closes;
    } cases[] = {
        { 0, true, false, true },
        { 0, false, false, false },
        { 0, true, true, false },
        { 1, true, false, false },
        { 1, false, false, false },
    };
    // Only option 0 with a successful run and no abort flag set after the finish closes; every
    // other row leaves Ok showing.
    for (const Case& c : cases) {
        QComboBox* choice = form->OptionsForm()->ComboBoxAfterScriptDoneProgress;
        choice->setCurrentIndex(c.option);
        ASSERT_EQ(
            choice->currentText().startsWith(QStringLiteral("Automatically close")), c.option == 0);
        form->StartProgress("Run", true, "");
        // Each finish starts the one-second timer whatever the option, so the choice is made when
        // it fires.
        form->FinishProgress(c.ok, "Done.", false);
        EXPECT_TRUE(form->TimerDelayedProgressClose->isActive());
        EXPECT_EQ(form->TimerDelayedProgressClose->interval(), 1000);
        if (c.abortAfterFinish)
            form->SetAbortFlag(true);
        // What the timer runs when it fires.
        form->DelayedProgressClose();
        // The call stops the timer.
        EXPECT_FALSE(form->TimerDelayedProgressClose->isActive());
        EXPECT_EQ(!progress->isVisible(), c.closes) << c.option << c.ok << c.abortAfterFinish;
        if (!c.closes) {
            EXPECT_TRUE(progress->ButtonOk->isVisible());
        }
        // Each row ends by closing the dialog, which re-enables the form for the next row.
        form->CloseProgress();
        EXPECT_TRUE(form->isEnabled());
    }
}

TEST_F(ProgressTest, ElapsedTimeFromTheClock)
{
    // Ticks are milliseconds: 1000 to 3500 is 2500, shown as 2.50 secs.
    machine.clock.ticks = 1000;
    form->StartProgress("Run", true, "");
    form->RecordStartTick();
    machine.clock.ticks = 3500;
    form->ReportElapsed(true);
    EXPECT_EQ(Above(), "Done (2.50 secs).");
    EXPECT_TRUE(progress->ProgressBar->isTextVisible());
    // 3001 ticks round to 3.00 secs; an interrupted run hides the bar's percent text, and the next
    // StartProgress shows it again.
    machine.clock.ticks = 4001;
    form->ReportElapsed(false);
    EXPECT_EQ(Above(), "Interrupted (3.00 secs).");
    EXPECT_FALSE(progress->ProgressBar->isTextVisible());
    form->StartProgress("Again", true, "");
    EXPECT_TRUE(progress->ProgressBar->isTextVisible());
}

