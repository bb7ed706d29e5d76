// Stored values applied to widgets: arbitrary texts and numbers under the
// keys of an options form's properties; loading either sets the widgets or
// raises the library's conversion error, and never fails otherwise.
#include "platform/core/Exception.h"
#include "storage/core/rsStorage.h"
#include "storage/qt/rsPropSaver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kLines = {
    "Edit.Text",
    "Spin.Value",
    "Check.Checked",
    "Combo.ItemIndex",
    "Combo.Items",
    "Memo.Lines",
    "Pages.ActivePage",
    "Label.Font.Charset",
    "Label.Font.Color",
    "Label.Font.Height",
    "Label.Font.Name",
    "Label.Font.Pitch",
    "Label.Font.Size",
    "Label.Font.Style",
    "List.Items",
    "List.ItemIndex",
};

template <class W> W* Add(QWidget& form, const char* name)
{
    auto* w = new W(&form);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QWidget form;
    form.setObjectName(QStringLiteral("Form"));
    Add<QLineEdit>(form, "Edit");
    Add<QSpinBox>(form, "Spin")->setRange(-1000, 1000);
    Add<QCheckBox>(form, "Check");
    Add<QComboBox>(form, "Combo")->addItems({ QStringLiteral("a"), QStringLiteral("b") });
    Add<QPlainTextEdit>(form, "Memo");
    auto* pages = Add<QTabWidget>(form, "Pages");
    for (const char* name : { "PageOne", "PageTwo" }) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        pages->addTab(page, QString::fromLatin1(name));
    }
    Add<QLabel>(form, "Label");
    Add<QListWidget>(form, "List")->addItems({ QStringLiteral("x") });

    // Each input line is the value of the next property (and the last one
    // the form's placement); a line beginning with "#" is stored as a number.
    TrsStorage storage;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (size_t i = 0; from <= input.size() && i <= kLines.size(); ++i) {
        size_t end = input.find('\n', from);
        if (end == std::string::npos)
            end = input.size();
        const std::string value = input.substr(from, end - from);
        const std::string key = "\\S\\" + (i < kLines.size() ? kLines[i] : "FormPlacement");
        if (!value.empty() && value.front() == '#')
            storage.WriteInteger(key, static_cast<std::int32_t>(value.size() * 2654435761u));
        else
            storage.WriteString(key, value);
        from = end + 1;
    }

    TrsPropSaver saver(&form);
    saver.SetStorage(&storage);
    saver.SetRootSection("S");
    saver.SetFormPlacementOptions({ pfpPlacement, pfpSize, pfpState });
    saver.SetProperties(kLines);
    try {
        saver.LoadValues();
    } catch (const Exception&) {
        // A stored text that is no value of its property.
    }
    return 0;
}
