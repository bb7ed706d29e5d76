/*
 * Converts pipe-separated filter text to Qt's ";;"-joined labels. Implements DisplayDialogs with
 * Qt's non-native file, font and colour dialogs, and hands out one function-local instance as the
 * default service.
 */
#include "display/qt/DisplayDialogs.h"

#include "platform/core/QtText.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>

std::string QtNameFilters(const std::string& filter)
{
    const QStringList parts = sd::ToQ(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Entries come in label/pattern pairs and only the labels are kept, since Qt reads the
    // patterns from the parentheses in each label. A trailing unpaired label is dropped, and empty
    // text yields an empty string.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString label = parts[i];
        // "*.*" means every name, with or without a dot.
        label.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        filters << label;
    }
    return sd::FromQ(filters.join(QStringLiteral(";;")));
}

namespace {

class QtDisplayDialogs final : public DisplayDialogs {
public:
    std::optional<std::string> AskFile(QWidget* parent, const FileDialogRequest& request) override
    {
        QFileDialog dialog(parent, sd::ToQ(request.title), sd::ToQ(request.fileName),
            sd::ToQ(QtNameFilters(request.filter)));
        dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (!request.defaultExt.empty())
            dialog.setDefaultSuffix(
                sd::ToQ(request.defaultExt.substr(request.defaultExt[0] == '.')));
        // A cancel, or an accept with no file selected, returns nullopt.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return sd::FromQ(dialog.selectedFiles().first());
    }

    std::optional<FontChoice> AskFont(QWidget* parent, const FontChoice& start) override
    {
        bool ok = false;
        const QFont font = QFontDialog::getFont(&ok, start.font, parent, QString(),
            QFontDialog::ScalableFonts | QFontDialog::DontUseNativeDialog);
        if (!ok)
            return std::nullopt;
        // Qt's font dialog has no colour: ask for it right after.
        const QColor color = QColorDialog::getColor(
            start.color, parent, QString(), QColorDialog::DontUseNativeDialog);
        return FontChoice { font, color.isValid() ? color : start.color };
    }
};

} // namespace

namespace sd::platform {
template <> DisplayDialogs& DefaultService<DisplayDialogs>()
{
    // Built on the first call and shared by every later caller.
    static QtDisplayDialogs dialogs;
    return dialogs;
}
} // namespace sd::platform
