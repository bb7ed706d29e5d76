/*
 * Asks for a quick away message before launch. ChooseMessage reads the history lines from the
 * options dialog, offers them newest first in an editable combo box and runs the dialog modally.
 * After OK, ApplyAwayChoice moves or inserts the text at the head of that history. Only when this
 * changes the history is the memo rewritten and OnHistoryChanged called. ChooseAwayMessage wraps
 * this for callers that hold the dialog as a plain widget, and copies the chosen text out after
 * OK.
 */
#include "display/qt/QuickAwayFormUnit.h"

#include "display/qt/DesignScale.h"

#include "display/qt/OptionsFormUnit.h"
#include "platform/core/QtText.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

using sd::FromQ;
using sd::ToQ;

namespace {

constexpr char kHistoryMemo[] = "MemoQuickAwayHistory";

QPlainTextEdit* HistoryMemo(const TOptionsForm* options)
{
    // Null when no options dialog is linked, so ChooseMessage then records nothing.
    return options ? options->ControlAs<QPlainTextEdit>(kHistoryMemo) : nullptr;
}

} // namespace

bool ApplyAwayChoice(std::vector<std::string>& history, const std::string& text)
{
    if (text.empty())
        return false; // every caller takes an empty text as "no message"
    const QString wanted = ToQ(text);
    // The match ignores case: with history {"back soon", "Lunch"} and text "lunch", the second
    // line is found, erased and "lunch" is inserted first, giving {"lunch", "back soon"} and true;
    // "BACK SOON" matches the first line and returns false, keeping the old spelling.
    const auto same = std::find_if(history.begin(), history.end(), [&](const std::string& line) {
        return ToQ(line).compare(wanted, Qt::CaseInsensitive) == 0;
    });
    if (same != history.end()) {
        if (same == history.begin())
            return false; // already the newest
        history.erase(same);
    }
    // The caller's spelling is the one stored.
    history.insert(history.begin(), text);
    return true;
}

TQuickAwayForm::TQuickAwayForm(QWidget* parent)
    : QDialog(parent)
    , rsPropSaver(this)
{
    setObjectName(QStringLiteral("QuickAwayForm"));
    setWindowTitle(QStringLiteral("Set Quick Away Message before launching Sundrift"));
    // A dialog border without the border icons, kept above other windows.
    setWindowFlags(
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    // Tahoma at the application font's size (8 points as designed).
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Tahoma"));
    setFont(font);

    auto* label = new QLabel(
        QStringLiteral("Choose a recent/favorite away message or write something new:"));
    ComboBoxRecentAways = new QComboBox;
    ComboBoxRecentAways->setObjectName(QStringLiteral("ComboBoxRecentAways"));
    ComboBoxRecentAways->setEditable(true);
    ComboBoxRecentAways->setMaxVisibleItems(10);
    // Typed texts are taken from the edit line, not added as items.
    ComboBoxRecentAways->setInsertPolicy(QComboBox::NoInsert);
    label->setBuddy(ComboBoxRecentAways);

    ButtonOk = new QPushButton(QStringLiteral("&OK"));
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    BitBtn1 = new QPushButton(QStringLiteral("&Cancel"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // exec returns the value given to done, so OK yields kModalOk and Cancel yields kModalCancel.
    connect(ButtonOk, &QPushButton::clicked, this, [this] { done(kModalOk); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kModalCancel); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    buttons->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(ComboBoxRecentAways);
    layout->addLayout(buttons);

    // The design size is scaled for the screen and never made smaller than what the layout needs.
    resize(DesignSize(this, QSize(415, 93)).expandedTo(sizeHint()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        // Centred on the primary screen's usable area; with no primary screen the window stays
        // where Qt put it.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    rsPropSaver.SetRootSection("QuickAwayForm.rsPropSaver");
    rsPropSaver.SetWhenLoad(wlManual);
    rsPropSaver.SetWhenSave(wsManual);
    rsPropSaver.SetProperties({ "ComboBoxRecentAways.Items" });
}

TQuickAwayForm::~TQuickAwayForm() = default;

int TQuickAwayForm::ChooseMessage()
{
    QPlainTextEdit* memo = HistoryMemo(Options);
    std::vector<std::string> history;
    if (Options)
        history = Options->Lines(kHistoryMemo);

    // Cleared first so that items from an earlier call do not pile up.
    ComboBoxRecentAways->clear();
    QStringList items;
    for (const std::string& line : history)
        items << ToQ(line);
    ComboBoxRecentAways->addItems(items); // the newest message is offered first

    // Escape and the window's close button end with a cancel too.
    const int result = exec() == kModalOk ? kModalOk : kModalCancel;
    if (result != kModalOk)
        return result;

    // The combo text is read after exec, so it is whatever was typed or picked when OK was
    // pressed.
    if (memo && ApplyAwayChoice(history, GetAwayComboText())) {
        QStringList lines;
        for (const std::string& line : history)
            lines << ToQ(line);
        // One history line per memo line, newest first, which is the order Lines reads back on the
        // next call.
        memo->setPlainText(lines.join(QLatin1Char('\n')));
        if (OnHistoryChanged)
            OnHistoryChanged();
    }
    return result;
}

std::string TQuickAwayForm::GetAwayComboText() const
{
    return FromQ(ComboBoxRecentAways->currentText());
}

int ChooseAwayMessage(QWidget* quickAwayForm, std::string& text)
{
    // Null for a null widget or a widget of another type, which gives a cancel.
    auto* dialog = qobject_cast<TQuickAwayForm*>(quickAwayForm);
    if (!dialog)
        return TQuickAwayForm::kModalCancel;
    const int result = dialog->ChooseMessage();
    if (result == TQuickAwayForm::kModalOk)
        text = dialog->GetAwayComboText();
    return result;
}
