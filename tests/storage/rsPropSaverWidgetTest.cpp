/*
 * Tests TrsPropSaver on real Qt widgets. An OptionsForm of common controls, plus a TestComponent
 * with enum, flag, double, 64-bit and pointer properties, is filled with values and saved through
 * a TrsStorage backed by INI or XML data. The values are then loaded into a fresh form and
 * compared. Each test configures a saver in the same order: storage, root section, options or
 * placement options, then property lines, followed by SaveValues or LoadValues. StoredFile's Save
 * and Load move the storage to and from a string, and the saved text is checked against golden
 * files under kData. Other tests cover failing lines, line defaults and flags, option coupling,
 * placement parsing, enumeration and reference texts, user and add-in lines, automatic triggers
 * and extreme numbers.
 */
#include "storage/core/TrsEncryptor.h"
#include "storage/core/rsIniData.h"
#include "storage/core/rsStorage.h"
#include "storage/core/rsXmlData.h"
#include "storage/qt/rsPropSaver.h"

#include "StorageTestSupport.h"
#include "platform/core/Exception.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using sd::test::ReadAll;

// A non-visual component with properties of the kinds the saver handles.
class TestComponent : public QObject {
    Q_OBJECT
public:
    // Registered with Q_ENUM so the saver can write the value's name: mdThird is stored as the
    // text "mdThird", and loading accepts the name in any case.
    enum Mode { mdFirst, mdSecond, mdThird };
    Q_ENUM(Mode)
    enum Part { prLeft = 1, prRight = 2, prTop = 4 };
    // Q_DECLARE_FLAGS with Q_FLAG makes Sides a meta-object flag set, so it is stored as a
    // bracketed name list such as "[prLeft,prTop]". An integer key is read as the set's bits.
    Q_DECLARE_FLAGS(Parts, Part)
    Q_FLAG(Parts)

private:
    // These sit under private:, but moc still registers them, so the saver reaches each one by
    // name as "MRUFiles.<name>".
    Q_PROPERTY(QStringList pFFiles MEMBER files)
    Q_PROPERTY(Mode DisplayMode MEMBER mode)
    Q_PROPERTY(Parts Sides READ sides WRITE setSides)
    Q_PROPERTY(double Ratio MEMBER ratio)
    Q_PROPERTY(qlonglong Big MEMBER big)
    Q_PROPERTY(QWidget* Buddy MEMBER buddy)

public:
    using QObject::QObject;
    // Sides uses READ and WRITE accessors rather than MEMBER, so the saver must also handle
    // properties that go through a getter and a setter.
    Parts sides() const { return parts; }
    void setSides(Parts value) { parts = value; }
    QStringList files;
    Mode mode = mdFirst;
    // Default-constructed, so the set starts empty.
    Parts parts;
    double ratio = 0.5;
    // A 64-bit member, so the test can store 9000000000, which is beyond the 32-bit range.
    qlonglong big = 0;
    // A pointer property. The saver writes the object name of the widget it points to and resolves
    // that name again on load.
    QWidget* buddy = nullptr;
};
// Without this, prLeft | prTop would give an int instead of a Parts value.
Q_DECLARE_OPERATORS_FOR_FLAGS(TestComponent::Parts)

namespace {

// SD_TEST_DATA_DIR comes from the build. The trailing slash lets a golden file name be appended
// directly.
const std::string kData = std::string(SD_TEST_DATA_DIR) + "/rsPropSaver/";

// Compares with a golden file; SD_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& actual)
{
    // Only the variable's presence is checked, so any value, even "0", rewrites the file.
    if (std::getenv("SD_UPDATE_GOLDEN")) {
        // Binary mode writes the "\r\n" line ends unchanged. The early return skips the
        // comparison, so a rewriting run never fails.
        std::ofstream(kData + name, std::ios::binary | std::ios::trunc) << actual;
        return;
    }
    // The streamed note names the golden file in the failure message.
    EXPECT_EQ(actual, ReadAll(kData + name)) << "golden file " << name;
}

// A small options form, built with its designed values.
class OptionsForm : public QWidget {
public:
    // Every control gets an object name because property lines address controls as
    // "ObjectName.Property". The values set here are the designed values that ChangeEverything
    // later moves away from.
    OptionsForm()
    {
        setObjectName(QStringLiteral("OptionsForm"));
        // The layout is created first, but widgets are only added to it at the end, once every
        // child exists.
        auto* layout = new QVBoxLayout(this);
        edit = Add<QLineEdit>("EditBookDir");
        edit->setText(QStringLiteral("\\Books"));
        spin = Add<QSpinBox>("acNumberEditAutoAdvanceSeconds");
        spin->setRange(0, 9999);
        spin->setValue(30);
        wakeup = Add<QCheckBox>("acCheckBoxWakeupOnMouse");
        wakeup->setChecked(true);
        wakeupKey = Add<QCheckBox>("acCheckBoxWakupOnKey");
        wakeupKey->setChecked(true);
        locks = Add<QGroupBox>("acCheckGroupBoxKiosLocks");
        locks->setCheckable(true);
        locks->setChecked(false);
        // Parented to the group box, not the form. The line "acCheckBoxKioskBlockTaskbar.Checked"
        // therefore has to resolve a grandchild, and the direct-children search below leaves this
        // box out of the form's layout.
        taskbar = new QCheckBox(locks);
        taskbar->setObjectName(QStringLiteral("acCheckBoxKioskBlockTaskbar"));
        taskbar->setChecked(true);
        crop = Add<QComboBox>("ComboBoxCropSizing");
        crop->addItems({ QStringLiteral("No shrinking"), QStringLiteral("Shrink maximally"),
            QStringLiteral("Shrink up to 75%"), QStringLiteral("Shrink up to 50%"),
            QStringLiteral("Shrink up to 25%"), QStringLiteral("Shrink up to 10%"),
            QStringLiteral("Shrink up to 5%"), QStringLiteral("Shrink randomly") });
        // Index 7 is the last of the eight items, "Shrink randomly".
        crop->setCurrentIndex(7);
        aways = Add<QComboBox>("ComboBoxRecentAways");
        // An editable combo that starts with no items. Its Items line round-trips the list that
        // ChangeEverything adds.
        aways->setEditable(true);
        memo = Add<QPlainTextEdit>("MemoCustomTexts");
        memo->setPlainText(QStringLiteral("%l:%M %p\n%A, %B %d, %Y"));
        pages = Add<QTabWidget>("OptionTreePageControl");
        // Pages get object names because ExpectSameValues compares the active page by its widget's
        // object name, not by its index.
        for (const char* name : { "TabSheet_UserInterface", "TabSheet_OperationsLog" }) {
            auto* page = new QWidget;
            page->setObjectName(QString::fromLatin1(name));
            pages->addTab(page, QString::fromLatin1(name));
        }
        label = Add<QLabel>("LabelFont1");
        QFont font(QStringLiteral("Arial"));
        // 120 points is the designed size. The unresolved-lines test expects it to survive a load
        // of "12".
        font.setPointSize(120);
        font.setBold(true);
        label->setFont(font);
        QPalette palette = label->palette();
        // The label's text colour is its foreground role in the palette. The Font.Color line
        // covers this value.
        palette.setColor(label->foregroundRole(), Qt::white);
        label->setPalette(palette);
        history = Add<QListWidget>("ListHistory");
        // A plain QObject, so findChildren<QWidget*> below skips it and it is never laid out. It
        // stays reachable by the name "MRUFiles" because it is the form's child.
        mru = new TestComponent(this);
        mru->setObjectName(QStringLiteral("MRUFiles"));
        // FindDirectChildrenOnly adds only the form's own widgets, so the tab pages and the
        // taskbar box stay inside their containers.
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            layout->addWidget(w);
    }

    // When set, closeEvent ignores the event, so close() returns false and the window stays open.
    // The automatic-saving test uses this to check that a refused close saves nothing.
    bool refuseClose = false;
    // Counts every close event, refused or accepted. OnBeforeSave reads it to show whether the
    // save runs after the form has handled the close.
    int closeEvents = 0;

    QLineEdit* edit;
    QSpinBox* spin;
    QCheckBox* wakeup;
    QCheckBox* wakeupKey;
    QGroupBox* locks;
    QCheckBox* taskbar;
    QComboBox* crop;
    QComboBox* aways;
    QPlainTextEdit* memo;
    QTabWidget* pages;
    QLabel* label;
    QListWidget* history;
    TestComponent* mru;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The count goes up before the decision, so refused closes are counted too.
        ++closeEvents;
        if (refuseClose)
            event->ignore();
        else
            event->accept();
    }

private:
    // The new widget is owned by the form through its QObject parent. The pointer fields above
    // only refer to it.
    template <class W> W* Add(const char* name)
    {
        auto* w = new W(this);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
};

// Each entry is "Object.Property", with deeper paths for sub-objects such as Font. Each line's
// text becomes its key under the root section, so the first test deletes
// "\Options.rsPropSaver\acNumberEditAutoAdvanceSeconds.Value".
const std::vector<std::string> kOptionLines = {
    "EditBookDir.Text",
    "acNumberEditAutoAdvanceSeconds.Value",
    "acCheckBoxWakeupOnMouse.Checked",
    "acCheckBoxWakupOnKey.Checked",
    "acCheckGroupBoxKiosLocks.Checked",
    "acCheckBoxKioskBlockTaskbar.Checked",
    "ComboBoxCropSizing.ItemIndex",
    "ComboBoxRecentAways.Items",
    "MemoCustomTexts.Lines",
    "OptionTreePageControl.ActivePage",
    "LabelFont1.Font.Charset",
    "LabelFont1.Font.Color",
    "LabelFont1.Font.Height",
    "LabelFont1.Font.Name",
    "LabelFont1.Font.Orientation",
    "LabelFont1.Font.Pitch",
    "LabelFont1.Font.Size",
    "LabelFont1.Font.Style",
    "ListHistory.Lines",
    "MRUFiles.pFFiles",
};

// Moves every saved value away from its designed value, so the round trip cannot pass just because
// the loading form still holds its own defaults. wakeupKey is left as designed, so one value equal
// to its designed value is also covered.
void ChangeEverything(OptionsForm& f)
{
    f.edit->setText(QStringLiteral("/media/Quote Books"));
    f.spin->setValue(45);
    f.wakeup->setChecked(false);
    f.locks->setChecked(true);
    f.taskbar->setChecked(false);
    f.crop->setCurrentIndex(3);
    f.aways->addItems({ QStringLiteral("Back soon"), QStringLiteral("At lunch") });
    // Adds an empty line and a trailing newline. The Lines round trip has to keep both for the
    // plain-text comparison to pass.
    f.memo->setPlainText(QStringLiteral("%l:%M %p\n\n%A, %B %d, %Y\n"));
    f.pages->setCurrentIndex(1);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(96);
    font.setItalic(true);
    font.setUnderline(true);
    f.label->setFont(font);
    QPalette palette = f.label->palette();
    palette.setColor(f.label->foregroundRole(), QColor(255, 0, 0));
    f.label->setPalette(palette);
    f.history->addItems({ QStringLiteral("one"), QStringLiteral("two") });
    f.mru->files = { QStringLiteral("/p/a.sdrproject"), QStringLiteral("/p/b.sdrproject") };
    // Geometry is not a property line. It is saved through the form placement options that the
    // first test sets.
    f.setGeometry(100, 80, 640, 540);
}

// Checks only what the property lines and the placement cover. The history list is compared by
// item count alone, and of the font only family, size and the bold, italic and underline styles
// are compared.
void ExpectSameValues(const OptionsForm& a, const OptionsForm& b)
{
    EXPECT_EQ(b.edit->text(), a.edit->text());
    EXPECT_EQ(b.spin->value(), a.spin->value());
    EXPECT_EQ(b.wakeup->isChecked(), a.wakeup->isChecked());
    EXPECT_EQ(b.wakeupKey->isChecked(), a.wakeupKey->isChecked());
    EXPECT_EQ(b.locks->isChecked(), a.locks->isChecked());
    EXPECT_EQ(b.taskbar->isChecked(), a.taskbar->isChecked());
    EXPECT_EQ(b.crop->currentIndex(), a.crop->currentIndex());
    EXPECT_EQ(b.aways->count(), a.aways->count());
    for (int i = 0; i < a.aways->count(); ++i)
        EXPECT_EQ(b.aways->itemText(i), a.aways->itemText(i));
    EXPECT_EQ(b.memo->toPlainText(), a.memo->toPlainText());
    // Comparing the current page's object name matches the ActivePage line, which refers to the
    // page by name.
    EXPECT_EQ(b.pages->currentWidget()->objectName(), a.pages->currentWidget()->objectName());
    EXPECT_EQ(b.label->font().family(), a.label->font().family());
    EXPECT_EQ(b.label->font().pointSize(), a.label->font().pointSize());
    EXPECT_EQ(b.label->font().bold(), a.label->font().bold());
    EXPECT_EQ(b.label->font().italic(), a.label->font().italic());
    EXPECT_EQ(b.label->font().underline(), a.label->font().underline());
    EXPECT_EQ(b.label->palette().color(b.label->foregroundRole()),
        a.label->palette().color(a.label->foregroundRole()));
    EXPECT_EQ(b.history->count(), a.history->count());
    EXPECT_EQ(b.mru->files, a.mru->files);
    // Holds only when the placement options include both position and size, as in the first test.
    EXPECT_EQ(b.geometry(), a.geometry());
}

// An identity cipher: only the key list matters here.
class NullCipher : public TrsEncryptor {
public:
    // Each method returns the size unchanged and leaves the buffer alone, so stored values stay
    // readable.
    std::int32_t DecryptBuffer(std::uint8_t*, std::int32_t size) override { return size; }
    std::int32_t EncryptBuffer(std::uint8_t*, std::int32_t size) override { return size; }
    std::int32_t DecryptBufferSize(std::int32_t size) override { return size; }
    std::int32_t EncryptBufferSize(std::int32_t size) override { return size; }
};

} // namespace

TEST(TrsPropSaver, OptionsFormToIniExactlyAndBack)
{
    // StoredFile pairs a TrsStorage using the given data class with a file name. Its Save returns
    // the serialized text and its Load parses text back into the storage.
    StoredFile<TrsIniData> file("settings.ini");
    OptionsForm a;
    ChangeEverything(a);
    TrsPropSaver saver(&a);
    saver.SetStorage(&file.storage);
    saver.SetRootSection("Options.rsPropSaver");
    // Placement without pfpState, so only position and size are stored in FormPlacement.
    saver.SetFormPlacementOptions({ pfpPlacement, pfpSize });
    saver.SetProperties(kOptionLines);
    saver.SaveValues();
    // SaveValues leaves its root section set on the storage. Later tests rely on this when they
    // read keys without the leading backslash.
    EXPECT_EQ(file.storage.RootSection(), "Options.rsPropSaver") << "the saver's section stays set";
    const std::string text = file.Save();
    // The INI text has to match the golden file byte for byte, key order and quoting included.
    ExpectGolden("options.ini", text);

    OptionsForm b;
    TrsPropSaver loader(&b);
    loader.SetStorage(&file.storage);
    loader.SetRootSection("Options.rsPropSaver");
    loader.SetFormPlacementOptions({ pfpPlacement, pfpSize });
    loader.SetProperties(kOptionLines);
    // Reloading from the saved text makes the second form's values come through the serialized
    // INI, not through memory still held from the save.
    file.Load(text);
    loader.LoadValues();
    ExpectSameValues(a, b);
    // The saver marks the form with this dynamic property once its placement has been restored.
    EXPECT_TRUE(b.property(sd::kPlacementRestoredProperty).toBool());

    // A key missing from the file leaves the control as it is.
    OptionsForm c;
    // A value that is neither designed nor saved, so any change made by the load would show.
    c.spin->setValue(77);
    // A leading backslash makes the key absolute, starting from the storage root.
    file.storage.DeleteKey("\\Options.rsPropSaver\\acNumberEditAutoAdvanceSeconds.Value");
    TrsPropSaver third(&c);
    third.SetStorage(&file.storage);
    third.SetRootSection("Options.rsPropSaver");
    third.SetProperties(kOptionLines);
    // This saver leaves the placement options at their defaults and loads the same lines. Only the
    // deleted key's control keeps its own value.
    third.LoadValues();
    EXPECT_EQ(c.spin->value(), 77);
    EXPECT_EQ(c.edit->text(), a.edit->text());
}

TEST(TrsPropSaver, ProjectFieldsToXmlKeepTheirTextsExactly)
{
    // The builder's project texts, several of which look like numbers,
    // booleans or hex data to the XML reader.
    const char* names[] = { "acEdit_SS_NameCompany", "acEdit_SS_NameShort", "acEdit_SS_Version",
        "acEdit_SS_LongLabel", "acEdit_SS_Url", "acEdit_SS_InstallMessage",
        "acEdit_SS_FinishMessage" };
    // Each text could be mistaken by the XML reader: words that look like hex data, a number with
    // a leading zero, a decimal, markup characters, a URL with an ampersand, a boolean word and an
    // empty string.
    const char* texts[] = { "Cafe", "007", "1.0", "Face & Beef <Deluxe>",
        "http://example.org/?a=1&b=2", "true", "" };
    // Called with fill set, it builds the source form. Called without it, every edit gets
    // "designed" and the memo is empty, so the load has to overwrite every value.
    auto build = [&](QWidget& form, bool fill) {
        form.setObjectName(QStringLiteral("MainForm"));
        for (size_t i = 0; i < std::size(names); ++i) {
            auto* e = new QLineEdit(&form);
            e->setObjectName(QString::fromLatin1(names[i]));
            e->setText(fill ? QString::fromUtf8(texts[i]) : QStringLiteral("designed"));
        }
        auto* credits = new QPlainTextEdit(&form);
        credits->setObjectName(QStringLiteral("AdvMemoCredits"));
        credits->setPlainText(fill ? QStringLiteral("DEAD\nBEEF") : QString());
    };
    // The memo's line sits between edit lines and in a different order from the widgets, so the
    // saved order follows this list.
    const std::vector<std::string> lines
        = { "acEdit_SS_NameCompany.Text", "acEdit_SS_NameShort.Text", "acEdit_SS_Version.Text",
              "acEdit_SS_LongLabel.Text", "acEdit_SS_Url.Text", "acEdit_SS_InstallMessage.Text",
              "AdvMemoCredits.Lines", "acEdit_SS_FinishMessage.Text" };
    StoredFile<TrsXMLData> file("project.sdrproject");
    QWidget a;
    build(a, true);
    TrsPropSaver saver(&a);
    saver.SetStorage(&file.storage);
    saver.SetRootSection("ClientData");
    // Setting only poStoreDefValues drops poStoreFormPlacement, and with it every placement part,
    // as the next line checks.
    saver.SetOptions({ poStoreDefValues });
    EXPECT_TRUE(saver.FormPlacementOptions().Empty());
    saver.SetProperties(lines);
    saver.SaveValues();
    const std::string text = file.Save();
    ExpectGolden("project.sdrproject", text);

    QWidget b;
    build(b, false);
    TrsPropSaver loader(&b);
    loader.SetStorage(&file.storage);
    loader.SetRootSection("ClientData");
    loader.SetOptions({ poStoreDefValues });
    loader.SetProperties(lines);
    file.Load(text);
    // The reader still types "1.0" as a float key, yet LoadValues gives the edit the exact text
    // "1.0".
    EXPECT_EQ(file.storage.KeyType("\\ClientData\\acEdit_SS_Version.Text"), kvFloat)
        << "still typed on reading";
    loader.LoadValues();
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(b.findChild<QLineEdit*>(QString::fromLatin1(names[i]))->text(),
            QString::fromUtf8(texts[i]));
    EXPECT_EQ(b.findChild<QPlainTextEdit*>(QStringLiteral("AdvMemoCredits"))->toPlainText(),
        QStringLiteral("DEAD\nBEEF"));
    // Saving after a load gives identical text, so reading did not rewrite any key.
    EXPECT_EQ(file.Save(), text) << "saved again unchanged";
}

TEST(TrsPropSaver, ALineThatFailsDoesNotStopTheOthers)
{
    StoredFile<TrsIniData> file("settings.ini");
    // Four lines are read from the INI text below, but the spin box value "abc" is not a number.
    // The FormPlacement field after the four -1 fields is not a number either.
    file.Load("[S]\r\n"
              "EditBookDir.Text=\"loaded\"\r\n"
              "acNumberEditAutoAdvanceSeconds.Value=\"abc\"\r\n"
              "acCheckBoxWakeupOnMouse.Checked=\"False\"\r\n"
              "FormPlacement=\"0,1,-1,-1,-1,-1,1O,20,410,320\"\r\n"
              "ComboBoxCropSizing.ItemIndex=2\r\n");
    OptionsForm f;
    TrsPropSaver saver(&f);
    saver.SetStorage(&file.storage);
    saver.SetRootSection("S");
    saver.SetProperties({ "EditBookDir.Text", "acNumberEditAutoAdvanceSeconds.Value",
        "acCheckBoxWakeupOnMouse.Checked", "ComboBoxCropSizing.ItemIndex" });
    bool afterLoad = false;
    // OnAfterLoad runs even though the load fails, and psLoadValues is still set while it runs.
    saver.OnAfterLoad = [&](TrsPropSaver* sender) {
        afterLoad = true;
        EXPECT_TRUE(sender->State().Contains(psLoadValues));
    };
    // LoadValues tries every line, then throws the first error it met. The message names the bad
    // text "abc".
    try {
        saver.LoadValues();
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("abc"), std::string::npos) << "the first error: " << e.Message();
    }
    EXPECT_TRUE(afterLoad);
    // psLoadValues is cleared again once the load has thrown.
    EXPECT_FALSE(saver.State().Contains(psLoadValues));
    EXPECT_EQ(f.edit->text(), QStringLiteral("loaded"));
    // The failing line leaves its control at the designed 30, while the lines before and after it
    // take their stored values.
    EXPECT_EQ(f.spin->value(), 30) << "the failing property keeps its value";
    EXPECT_FALSE(f.wakeup->isChecked());
    EXPECT_EQ(f.crop->currentIndex(), 2);
}

TEST(TrsPropSaver, UnresolvedLinesAreSkippedAndTheirKeysDeleted)
{
    StoredFile<TrsIniData> file("settings.ini");
    OptionsForm f;
    TrsPropSaver saver(&f);
    saver.SetStorage(&file.storage);
    saver.SetRootSection("S");
    saver.SetOptions({ poStoreDefValues });
    // Only the first line resolves. The others name a missing widget, a missing property, a
    // sub-object with no leaf, a missing font property, a bare component, and a path that goes
    // past a leaf value.
    const std::vector<std::string> lines
        = { "EditBookDir.Text", "NoSuchWidget.Text", "EditBookDir.NoSuch", "LabelFont1.Font",
              "LabelFont1.Font.Quality", "LabelFont1", "LabelFont1.Font.Size.More" };
    saver.SetProperties(lines);
    // Each key is seeded with "old", so the check after SaveValues shows that the keys of
    // unresolved lines are deleted.
    for (const std::string& line : lines)
        file.storage.WriteString("\\S\\" + line, "old");
    saver.SaveValues();
    std::vector<std::string> keys;
    file.storage.GetKeyNames(keys);
    // Only the key of the line that resolves is left, holding the saved text.
    EXPECT_EQ(keys, std::vector<std::string> { "EditBookDir.Text" })
        << "nothing carried over from the line before";

    // "12" is written for every line. Only EditBookDir.Text takes it, and the unresolved lines
    // neither throw nor change the label's size or text.
    for (const std::string& line : lines)
        file.storage.WriteString("\\S\\" + line, "12");
    EXPECT_NO_THROW(saver.LoadValues());
    EXPECT_EQ(f.edit->text(), QStringLiteral("12"));
    EXPECT_EQ(f.label->font().pointSize(), 120);
    EXPECT_EQ(f.label->text(), QString());
}

TEST(TrsPropSaver, DefaultsAreTheLinesOwnTextsAndFlagsHold)
{
    StoredFile<TrsIniData> file("settings.ini");
    QWidget form;
    auto edit = [&form](const char* name, const char* text) {
        auto* e = new QLineEdit(&form);
        e->setObjectName(QString::fromLatin1(name));
        e->setText(QString::fromLatin1(text));
        return e;
    };
    QLineEdit* edit1 = edit("Edit1", "designed");
    QLineEdit* readOnly = edit("ReadOnly", "r");
    QLineEdit* writeOnly = edit("WriteOnly", "w");
    QLineEdit* disabled = edit("Disabled", "d");
    auto* check = new QCheckBox(&form);
    check->setObjectName(QStringLiteral("Check"));
    check->setChecked(true);

    TrsPropSaver saver(&form);
    saver.SetStorage(&file.storage);
    saver.SetRootSection("S");
    saver.SetOptions({});
    // Lines after the first field give a quoted default, a quoted key name that replaces the line
    // text when it is not empty, and flags. By this test, ReadOnly is loaded but not saved,
    // WriteOnly is saved but not loaded, and Disabled is neither loaded nor saved, and its key is
    // deleted.
    saver.SetProperties({ "Edit1.Text,\"abc\",\"Key1\",EPD", "ReadOnly.Text,\"\",\"\",EPR",
        "WriteOnly.Text,\"\",\"\",EPW", "Disabled.Text,\"\",\"\",DPD", "Check.Checked" });
    // The first load (of an empty file) applies the line's own default.
    saver.LoadValues();
    // The storage is empty, so Edit1 takes its line's default "abc". WriteOnly keeps "w" because
    // its line is not loaded.
    EXPECT_EQ(edit1->text(), QStringLiteral("abc"));
    EXPECT_EQ(writeOnly->text(), QStringLiteral("w"));
    file.storage.WriteString("\\S\\ReadOnly.Text", "kept");
    file.storage.WriteString("\\S\\Disabled.Text", "gone");
    file.storage.WriteString("\\S\\Key1", "old");
    // "ABC" differs from the default "abc" only in case. Without poStoreDefValues, the save
    // deletes Key1, so the comparison with the default ignores case.
    edit1->setText(QStringLiteral("ABC"));
    writeOnly->setText(QStringLiteral("written"));
    saver.SaveValues();
    // The value is written under Key1, the key named in the line, not under Edit1.Text.
    EXPECT_FALSE(file.storage.KeyExists("\\S\\Key1"))
        << "equal to the line's default in another case";
    EXPECT_EQ(file.storage.ReadString("\\S\\Check.Checked", ""), "True")
        << "a value equal to the designed one is stored like any other";
    EXPECT_EQ(file.storage.ReadString("\\S\\ReadOnly.Text", ""), "kept")
        << "a load-only line is not saved";
    EXPECT_EQ(file.storage.ReadString("\\S\\WriteOnly.Text", ""), "written");
    // The key seeded as "gone" is deleted even though its line is disabled.
    EXPECT_FALSE(file.storage.KeyExists("\\S\\Disabled.Text"));

    check->setChecked(false);
    saver.SaveValues();
    EXPECT_EQ(file.storage.ReadString("\\S\\Check.Checked", ""), "False");

    // Loading applies the defaults of missing keys; the save-only and the
    // disabled line are not loaded.
    file.storage.WriteString("\\S\\WriteOnly.Text", "from file");
    file.storage.WriteString("\\S\\Disabled.Text", "from file");
    file.storage.DeleteKey("\\S\\Check.Checked");
    saver.LoadValues();
    // Key1 was deleted, so its default "abc" is applied again. The line's own default is what a
    // missing key falls back to, not the designed text.
    EXPECT_EQ(edit1->text(), QStringLiteral("abc"));
    EXPECT_EQ(readOnly->text(), QStringLiteral("kept"));
    EXPECT_EQ(writeOnly->text(), QStringLiteral("written"));
    EXPECT_EQ(disabled->text(), QStringLiteral("d"));
    // Check.Checked has no default in its line, so a missing key leaves the box as it was.
    EXPECT_FALSE(check->isChecked()) << "a missing key without a default leaves the control";

    // With poStoreDefValues every value is stored and only a line's own
    // default is loaded.
    saver.SetOptions({ poStoreDefValues });
    check->setChecked(true);
    saver.SaveValues();
    EXPECT_EQ(file.storage.ReadString("\\S\\Check.Checked", ""), "True");
    EXPECT_EQ(file.storage.ReadString("\\S\\Key1", ""), "abc");
    file.storage.DeleteKey("\\S\\Check.Checked");
    check->setChecked(false);
    saver.LoadValues();
    // Even with poStoreDefValues, a missing key on a line without a default leaves the control as
    // it was.
    EXPECT_FALSE(check->isChecked());
}

TEST(TrsPropSaver, OptionCoupling)
{
    QWidget form;
    TrsPropSaver saver(&form);
    // A fresh saver stores placement and default values. Its placement parts default to position,
    // size and state.
    EXPECT_EQ(saver.Options(), (TrsPropSaverOptions { poStoreFormPlacement, poStoreDefValues }));
    EXPECT_EQ(saver.FormPlacementOptions(),
        (TrsPropSaverFormPlacements { pfpPlacement, pfpSize, pfpState }));
    saver.SetOptions({ poStoreDefValues });
    // Clearing poStoreFormPlacement empties the placement parts.
    EXPECT_TRUE(saver.FormPlacementOptions().Empty());
    saver.SetFormPlacementOptions({ pfpSize });
    // Setting any placement part turns poStoreFormPlacement back on.
    EXPECT_TRUE(saver.Options().Contains(poStoreFormPlacement));
    saver.SetOptions({ poStoreFormPlacement, poStoreDefValues, poEncryptFormPlacement });
    // The option was already on, so setting the options again keeps the parts chosen before.
    EXPECT_EQ(saver.FormPlacementOptions(), (TrsPropSaverFormPlacements { pfpSize }))
        << "no switch, no change";
    saver.SetOptions({ poStoreDefValues });
    saver.SetOptions({ poStoreDefValues, poStoreFormPlacement });
    // Switching the option off and then on restores the default parts, not the earlier {pfpSize}.
    EXPECT_EQ(saver.FormPlacementOptions(),
        (TrsPropSaverFormPlacements { pfpPlacement, pfpSize, pfpState }));
    saver.SetFormPlacementOptions({});
    // Clearing every part turns the option off again.
    EXPECT_FALSE(saver.Options().Contains(poStoreFormPlacement));
}

TEST(TrsPropSaver, WindowPlacement)
{
    struct Case {
        const char* label;
        TrsPropSaverFormPlacements parts;
        const char* text;
        QRect expected;
        Qt::WindowStates state;
    };
    const QRect start(50, 60, 300, 200);
    // The last four fields are left, top, right and bottom, with right and bottom exclusive:
    // 10,20,410,320 gives a 400 by 300 window at 10,20. The second field carries the state.
    const Case cases[] = {
        { "size alone keeps the position", { pfpSize }, "0,1,0,0,-1,-1,10,20,410,320",
            { 50, 60, 400, 300 }, {} },
        { "position alone keeps the size", { pfpPlacement }, "0,1,0,0,-1,-1,10,20,410,320",
            { 10, 20, 300, 200 }, {} },
        { "both", { pfpPlacement, pfpSize }, "0,1,-1,-1,-1,-1,10,20,410,320", { 10, 20, 400, 300 },
            {} },
        { "nine fields are ignored", { pfpPlacement, pfpSize }, "0,1,-1,-1,-1,-1,10,20,410", start,
            {} },
        { "eleven fields are ignored", { pfpPlacement, pfpSize }, "0,1,-1,-1,-1,-1,10,20,410,320,1",
            start, {} },
        { "off every screen comes back onto one", { pfpPlacement, pfpSize },
            "0,1,-1,-1,-1,-1,5000,4000,5400,4300", { 400, 300, 400, 300 }, {} },
        { "maximized", { pfpPlacement, pfpSize, pfpState }, "0,3,-1,-1,-1,-1,10,20,410,320",
            { 10, 20, 400, 300 }, Qt::WindowMaximized },
        { "minimized", { pfpState }, "0,2,-1,-1,-1,-1,10,20,410,320", start, Qt::WindowMinimized },
    };
    // The off-screen case is checked against the primary screen's available area, which depends on
    // the display running the test.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QWidget form;
        form.setGeometry(start);
        TrsPropSaver saver(&form);
        saver.SetFormPlacementOptions(c.parts);
        // Applies the text directly, without storage. Only the parts set on the line before are
        // used.
        saver.SetFormPlacement(c.text);
        EXPECT_EQ(form.windowState(), c.state);
        // Geometry is checked only for cases expecting no window state.
        if (c.state == Qt::WindowState {}) {
            QRect expected = c.expected;
            // A window dropped off every screen is expected flush against the bottom-right of the
            // available area. Since a QRect's right is inclusive, a width of 400 gives left =
            // right - 399, and a height of 300 gives top = bottom - 299.
            if (std::string(c.label).rfind("off every", 0) == 0)
                expected.moveTo(screen.right() - 399, screen.bottom() - 299);
            EXPECT_EQ(form.geometry(), expected);
        }
        // Restoring a maximized or minimized state must not show the window as a side effect.
        EXPECT_FALSE(form.isVisible()) << "restoring never shows the window";
    }
    QWidget form;
    form.setGeometry(start);
    TrsPropSaver saver(&form);
    // A 300 by 200 form at 50,60 is written with right 50+300=350 and bottom 60+200=260, which
    // matches the exclusive edges that reading expects.
    EXPECT_EQ(saver.GetFormPlacement(), "0,1,-1,-1,-1,-1,50,60,350,260");
    saver.SetOptions({ poStoreFormPlacement, poNotRestoreMinimizedFormPlacement });
    saver.SetFormPlacement("0,7,-1,-1,-1,-1,10,20,410,320");
    // With poNotRestoreMinimizedFormPlacement, this state field leaves the window in no state.
    EXPECT_EQ(form.windowState(), Qt::WindowNoState);
    // A non-numeric coordinate throws EConvertError rather than being skipped.
    EXPECT_THROW(saver.SetFormPlacement("0,1,-1,-1,-1,-1,x,20,410,320"), EConvertError);
}

TEST(TrsPropSaver, SetsEnumerationsAndReferences)
{
    StoredFile<TrsIniData> file("settings.ini");
    OptionsForm f;
    f.mru->mode = TestComponent::mdThird;
    f.mru->parts = TestComponent::prLeft | TestComponent::prTop;
    f.mru->ratio = 2.25;
    f.mru->big = 9000000000LL;
    f.mru->buddy = f.edit;
    QWidget other;
    other.setObjectName(QStringLiteral("OtherForm"));
    auto* far = new QLineEdit(&other);
    far->setObjectName(QStringLiteral("FarEdit"));
    TrsPropSaver saver(&f);
    saver.SetStorage(&file.storage);
    saver.SetRootSection("S");
    saver.SetOptions({ poStoreDefValues });
    saver.SetProperties({ "MRUFiles.DisplayMode", "MRUFiles.Sides", "MRUFiles.Ratio",
        "MRUFiles.Big", "MRUFiles.Buddy", "LabelFont1.Font.Style", "LabelFont1.Font.Pitch",
        "acCheckBoxWakeupOnMouse.Checked" });
    saver.SaveValues();
    TrsStorage& s = file.storage;
    // Keys without a leading backslash resolve under the root section "S" that the saver left on
    // the storage.
    EXPECT_EQ(s.ReadString("MRUFiles.DisplayMode", ""), "mdThird");
    EXPECT_EQ(s.ReadString("MRUFiles.Sides", ""), "[prLeft,prTop]");
    // The double is written as a typed float key, not as text.
    EXPECT_EQ(s.KeyType("MRUFiles.Ratio"), kvFloat);
    EXPECT_EQ(s.ReadInt64("MRUFiles.Big", 0), 9000000000LL);
    // The pointer is stored as the target's object name.
    EXPECT_EQ(s.ReadString("MRUFiles.Buddy", ""), "EditBookDir");
    EXPECT_EQ(s.ReadString("LabelFont1.Font.Style", ""), "[fsBold]");
    // fpDefault is expected even though no pitch was ever set.
    EXPECT_EQ(s.ReadString("LabelFont1.Font.Pitch", ""), "fpDefault");
    EXPECT_EQ(s.ReadString("acCheckBoxWakeupOnMouse.Checked", ""), "True");

    struct Case {
        const char* key;
        const char* text;
    };
    // Loading accepts an enum name in another case, a flag list without brackets and with spaces,
    // a reference of the form "Form.Object" to a widget on another form, style names in any order,
    // and a lowercase boolean.
    const Case loads[] = { { "MRUFiles.DisplayMode", "MDSECOND" },
        { "MRUFiles.Sides", "prRight, prTop" }, { "MRUFiles.Buddy", "OtherForm.FarEdit" },
        { "LabelFont1.Font.Style", "fsItalic,fsBold" }, { "LabelFont1.Font.Pitch", "fpFixed" },
        { "acCheckBoxWakeupOnMouse.Checked", "false" } };
    for (const Case& c : loads)
        s.WriteString(c.key, c.text);
    saver.LoadValues();
    EXPECT_EQ(f.mru->mode, TestComponent::mdSecond);
    EXPECT_EQ(f.mru->parts, TestComponent::prRight | TestComponent::prTop);
    EXPECT_EQ(f.mru->buddy, far);
    EXPECT_TRUE(f.label->font().bold() && f.label->font().italic());
    EXPECT_TRUE(f.label->font().fixedPitch());
    EXPECT_FALSE(f.wakeup->isChecked());

    // Integer keys are the set's bits; unknown names change nothing.
    s.WriteInteger("LabelFont1.Font.Style", 4);
    s.WriteInteger("MRUFiles.Sides", 1);
    saver.LoadValues();
    EXPECT_TRUE(f.label->font().underline() && !f.label->font().bold());
    EXPECT_EQ(f.mru->parts, TestComponent::Parts(TestComponent::prLeft));
    // Every text here contains an unknown name or word. The test expects each property to keep its
    // previous value, so one unknown flag name rejects the whole set.
    for (const Case& c :
        { Case { "MRUFiles.DisplayMode", "mdFourth" }, Case { "MRUFiles.Sides", "[prLeft,prNone]" },
            Case { "LabelFont1.Font.Style", "[fsShadow]" }, Case { "MRUFiles.Buddy", "Nobody" },
            Case { "acCheckBoxWakeupOnMouse.Checked", "yes" } })
        s.WriteString(c.key, c.text);
    saver.LoadValues();
    EXPECT_EQ(f.mru->mode, TestComponent::mdSecond);
    EXPECT_EQ(f.mru->parts, TestComponent::Parts(TestComponent::prLeft));
    EXPECT_TRUE(f.label->font().underline());
    EXPECT_EQ(f.mru->buddy, far);
    EXPECT_FALSE(f.wakeup->isChecked());
}

TEST(TrsPropSaver, UserCustomCryptedLinesAndPropertyEvents)
{
    // GetValue returns "add-in " followed by the property name, and SetValue records its
    // arguments, so the test can see which object, value and name the saver passed.
    class AddIn : public TrsAddInProperties {
    public:
        std::string setName;
        QObject* setInstance = nullptr;
        Variant setValue;
        Variant GetValue(TrsPropSaver*, QObject*, const std::string& name) override
        {
            return Variant::String("add-in " + name);
        }
        void SetValue(TrsPropSaver*, QObject* instance, const Variant& value,
            const std::string& name) override
        {
            setInstance = instance;
            setValue = value;
            setName = name;
        }
    };
    StoredFile<TrsIniData> file("settings.ini");
    NullCipher cipher;
    // The storage encrypts keys through this cipher. Because the cipher does nothing, stored
    // values stay readable and only the list of encrypted keys is checked.
    file.storage.SetEncryptor(&cipher);
    OptionsForm f;
    TrsPropSaver saver(&f);
    saver.SetStorage(&file.storage);
    saver.SetRootSection("Options.rsPropSaver");
    saver.SetOptions({ poStoreDefValues, poStoreFormPlacement, poEncryptFormPlacement });
    // The lines, in order, are: a user line answered by OnGetUserProperty; EditBookDir.Text under
    // the key Custom, routed through the add-in; the same property under the key Secret,
    // encrypted; and a line that stores nothing. One property may appear on several lines under
    // different keys.
    saver.SetProperties({ "Counter,\"\",\"\",EUD", "EditBookDir.Text,\"\",\"Custom\",ECD",
        "EditBookDir.Text,\"\",\"Secret\",EPDC", "Nothing,\"\",\"\",EVD" });
    Variant userSet;
    // Called for each user line on save. The value it fills in is what gets stored under Counter.
    saver.OnGetUserProperty = [](TrsPropSaver*, const std::string& name, Variant& value) {
        EXPECT_EQ(name, "Counter");
        value = Variant::Integer(5);
    };
    saver.OnSetUserProperty
        = [&userSet](TrsPropSaver*, const std::string&, Variant& value) { userSet = value; };
    {
        AddIn addIn;
        saver.SetCustomProperties(&addIn);
        // A stale key for the Nothing line, which the save is expected to remove.
        file.storage.WriteString("\\Options.rsPropSaver\\Nothing", "x");
        saver.SaveValues();
        TrsStorage& s = file.storage;
        EXPECT_EQ(s.ReadInteger("Counter", 0), 5);
        EXPECT_EQ(s.ReadString("Custom", ""), "add-in Text");
        EXPECT_EQ(s.ReadString("Secret", ""), "\\Books");
        EXPECT_FALSE(s.KeyExists("Nothing")) << "a variable line stores nothing";
        // Only the encrypted line's key and, because of poEncryptFormPlacement, the FormPlacement
        // key are encrypted, in that order.
        EXPECT_EQ(cipher.EncryptKeys(),
            (std::vector<std::string> {
                "\\Options.rsPropSaver\\Secret", "\\Options.rsPropSaver\\FormPlacement" }));
        saver.SaveValues();
        // Saving again does not add the two keys a second time.
        EXPECT_EQ(cipher.EncryptKeys().size(), 2u) << "listed once";
        s.WriteString("Custom", "stored");
        // The load hands Counter's value to OnSetUserProperty, and hands the Custom key's text to
        // the add-in's SetValue together with the edit and the name "Text".
        saver.LoadValues();
        EXPECT_EQ(userSet, Variant::Integer(5));
        EXPECT_EQ(addIn.setInstance, f.edit);
        EXPECT_EQ(addIn.setName, "Text");
        EXPECT_EQ(addIn.setValue, Variant::String("stored"));
    }
    EXPECT_EQ(saver.CustomProperties(), nullptr) << "a destroyed add-in unlinks itself";

    // Property events: a refused get stores the handler's value, a refused
    // set leaves the property.
    saver.SetProperties({ "EditBookDir.Text", "acNumberEditAutoAdvanceSeconds.Value" });
    // Setting allow to false makes the save store the handler's value instead of the property's.
    // Other lines are unaffected.
    saver.OnGetProperty = [](TrsPropSaver*, QObject* instance, const std::string& name,
                              Variant& value, bool& allow) {
        if (instance->objectName() == QStringLiteral("EditBookDir") && name == "Text") {
            value = Variant::String("from handler");
            allow = false;
        }
    };
    saver.SaveValues();
    EXPECT_EQ(file.storage.ReadString("EditBookDir.Text", ""), "from handler");
    EXPECT_EQ(file.storage.ReadInteger("acNumberEditAutoAdvanceSeconds.Value", 0), 30);
    // Refusing the set for EditBookDir leaves the edit at "\Books", while the spin box still takes
    // 12.
    saver.OnSetProperty
        = [](TrsPropSaver*, QObject* instance, const std::string&, Variant&, bool& allow) {
              allow = instance->objectName() != QStringLiteral("EditBookDir");
          };
    file.storage.WriteInteger("acNumberEditAutoAdvanceSeconds.Value", 12);
    saver.LoadValues();
    EXPECT_EQ(f.edit->text(), QStringLiteral("\\Books"));
    EXPECT_EQ(f.spin->value(), 12);

    EXPECT_EQ(
        saver.ReadPropertyAsVariant("acNumberEditAutoAdvanceSeconds.Value"), Variant::Integer(12));
    // A line that does not resolve gives an empty Variant rather than throwing.
    EXPECT_TRUE(saver.ReadPropertyAsVariant("NoSuch.Value").IsEmpty());
    saver.WritePropertyFromVariant("acNumberEditAutoAdvanceSeconds.Value", Variant::Integer(9));
    EXPECT_EQ(f.spin->value(), 9);
    saver.WriteKeyValue("Extra", Variant::String("e"));
    // A key written as "Extra" is found as "extra", so key names ignore case.
    EXPECT_EQ(saver.ReadKeyValue("extra"), Variant::String("e"));
    // The line names a key and a default but no flags, and no widget A exists. Reading the key
    // returns the default because storage has no value for it.
    saver.SetProperties({ "A.Text,\"dflt\",\"Named\"," });
    EXPECT_EQ(saver.ReadKeyValue("NAMED"), Variant::String("dflt"));
    EXPECT_TRUE(saver.ReadKeyValue("Unknown").IsEmpty());
    EXPECT_EQ(saver.ReadPropertyAsVariant("editbookdir.TEXT"), Variant::String("\\Books"))
        << "names resolve without regard to case";
}

TEST(TrsPropSaver, AutomaticLoadingAndSaving)
{
    // Error boxes go to a recorder instead of the screen, so the automatic-load error can be
    // counted and inspected.
    sd::test::RecordingMessageBoxes boxes;
    sd::platform::ScopedOverride<sd::platform::MessageBoxes> useBoxes(boxes);
    StoredFile<TrsIniData> file("settings.ini");
    auto f = std::make_unique<OptionsForm>();
    auto saver = std::make_unique<TrsPropSaver>(f.get());
    saver->SetStorage(&file.storage);
    saver->SetRootSection("S");
    saver->SetOptions({ poStoreDefValues });
    saver->SetProperties({ "acNumberEditAutoAdvanceSeconds.Value" });
    file.storage.WriteInteger("\\S\\acNumberEditAutoAdvanceSeconds.Value", 11);

    // With wlOnCreate, loading happens when the owner reports its creation. OwnerCreated stands in
    // for that moment.
    saver->SetWhenLoad(wlOnCreate);
    saver->OwnerCreated();
    EXPECT_EQ(f->spin->value(), 11);

    saver->SetWhenLoad(wlOnShow);
    file.storage.WriteInteger("\\S\\acNumberEditAutoAdvanceSeconds.Value", 12);
    // With wlOnShow, showing the form loads the stored 12.
    f->show();
    EXPECT_EQ(f->spin->value(), 12);

    // Saves run after the form handled the close, and only when it closes.
    saver->SetWhenLoad(wlManual);
    saver->SetWhenSave(wsOnClose);
    int closesSeenBySave = -1;
    // Records how many close events the form had handled when the save started. -1 means no save
    // ran.
    saver->OnBeforeSave = [&](TrsPropSaver*) { closesSeenBySave = f->closeEvents; };
    f->spin->setValue(13);
    f->refuseClose = true;
    // The refused close saves nothing and the window stays visible.
    EXPECT_FALSE(f->close());
    EXPECT_EQ(closesSeenBySave, -1);
    EXPECT_TRUE(f->isVisible());
    f->refuseClose = false;
    EXPECT_TRUE(f->close());
    // The save saw two close events, so it ran after the form had accepted the second one.
    EXPECT_EQ(closesSeenBySave, 2);
    EXPECT_EQ(file.storage.ReadInteger("\\S\\acNumberEditAutoAdvanceSeconds.Value", 0), 13);

    // With wsOnHide, hiding the form saves the new value 14.
    saver->SetWhenSave(wsOnHide);
    f->show();
    f->spin->setValue(14);
    f->hide();
    EXPECT_EQ(file.storage.ReadInteger("\\S\\acNumberEditAutoAdvanceSeconds.Value", 0), 14);

    saver->SetWhenSave(wsOnDestroy);
    f->spin->setValue(15);
    // With wsOnDestroy, the save runs when the owner reports it is being destroyed.
    saver->OwnerDestroying();
    EXPECT_EQ(file.storage.ReadInteger("\\S\\acNumberEditAutoAdvanceSeconds.Value", 0), 15);

    // An error in an automatic load is shown and goes no further.
    saver->SetActive(true);
    saver->SetWhenLoad(wlOnShow);
    file.storage.WriteString("\\S\\acNumberEditAutoAdvanceSeconds.Value", "abc");
    // An automatic load catches the conversion error and shows it in a message box with the Error
    // icon instead of throwing out of show().
    EXPECT_NO_THROW(f->show());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("abc"), std::string::npos);
    EXPECT_EQ(boxes.shown[0].icon, sd::platform::MsgIcon::Error);

    // Inactive: nothing runs; a destroyed saver leaves the form's events alone.
    saver->SetActive(false);
    f->hide();
    f->show();
    EXPECT_EQ(boxes.shown.size(), 1u);
    // Once the saver is destroyed, the form's hide, show and close still run normally. closeEvents
    // reaches 3 with the earlier two closes.
    saver.reset();
    f->hide();
    f->show();
    f->close();
    EXPECT_EQ(f->closeEvents, 3);
}

#include "rsPropSaverWidgetTest.moc"

// Placement numbers at the ends of the integer range are computed without
// overflow and end as a window on the screen.
TEST(TrsPropSaver, ExtremePlacementNumbersAreHeldToTheScreen)
{
    // Coordinates at the int limits, including reversed edges and a maximized state. Computing
    // width and height from them must not overflow, and the window has to end up on the screen.
    const char* placements[] = {
        "0,1,-1,-1,-1,-1,-2147483648,0,2147483647,10",
        "0,1,-1,-1,-1,-1,2147483647,2147483647,-2147483648,-2147483648",
        "0,1,-1,-1,-1,-1,-2147483648,-2147483648,2147483647,2147483647",
        "0,3,-1,-1,-1,-1,2147483647,5,-2147483648,2147483647",
    };
    for (const char* placement : placements) {
        SCOPED_TRACE(placement);
        StoredFile<TrsIniData> file("settings.ini");
        // Each case builds its own INI text with the placement as a quoted value.
        file.Load(std::string("[S]\r\nFormPlacement=\"") + placement + "\"\r\n");
        OptionsForm f;
        TrsPropSaver saver(&f);
        saver.SetStorage(&file.storage);
        saver.SetRootSection("S");
        saver.SetFormPlacementOptions({ pfpPlacement, pfpSize });
        saver.LoadValues();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // An empty window is allowed. Otherwise it must overlap the primary screen and be no wider
        // than it.
        EXPECT_TRUE(f.geometry().isEmpty() || screen.intersects(f.geometry()));
        EXPECT_LE(f.width(), screen.width());
    }
}

// Stored font numbers at the ends of the integer range give a font of at
// most the largest size, computed without overflow.
TEST(TrsPropSaver, ExtremeFontNumbersAreHeld)
{
    struct Case {
        const char* line;
        std::int32_t stored;
        int points; // 0: pixels given instead
        int pixels;
    };
    // A negative Height is read as points: -16 gives 12. A positive Height is read as a pixel
    // size, capped at 4096. The extreme negative value gives 3072 points, which is the same 4:3
    // ratio as 16 to 12 applied to a 4096 cap. Size is read as points, capped at 4096.
    const Case cases[] = {
        { "LabelFont1.Font.Height", -2147483647 - 1, 3072, 0 },
        { "LabelFont1.Font.Height", 2147483647, 0, 4096 },
        { "LabelFont1.Font.Height", -16, 12, 0 },
        { "LabelFont1.Font.Size", 2147483647, 4096, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + std::to_string(c.stored));
        // A bare TrsStorage without a file is enough, since nothing is serialized.
        TrsStorage storage;
        storage.WriteInteger(std::string("\\S\\") + c.line, c.stored);
        OptionsForm f;
        TrsPropSaver saver(&f);
        saver.SetStorage(&storage);
        saver.SetRootSection("S");
        saver.SetProperties({ c.line });
        saver.LoadValues();
        if (c.points)
            EXPECT_EQ(f.label->font().pointSize(), c.points);
        else
            EXPECT_EQ(f.label->font().pixelSize(), c.pixels);
    }
}

// Collections here are the columns of table and tree widgets: the items'
// property of every column in one quoted text, and back with as many
// columns as fields unless the item count is to stay.
TEST(TrsPropSaver, ColumnCollectionsSaveAndLoadTheirItems)
{
    struct Case {
        std::string stored;
        bool keepCount;
        std::vector<int> widths; // after loading into 100, 200, 50
    };
    // The stored text is loaded into a grid whose columns are 100, 200 and 50 wide. One field with
    // or without quotes gives one column, and an empty text gives none. With
    // poNotRestoreCollectionItemsCount, only the existing columns change: extra fields are dropped
    // and missing ones leave columns as they were.
    const Case cases[] = {
        { "70", false, { 70 } },
        { "\"70\"", false, { 70 } },
        { "70", true, { 70, 200, 50 } },
        { "\"41,42,43,44\"", false, { 41, 42, 43, 44 } },
        { "\"41,42,43,44\"", true, { 41, 42, 43 } },
        { "", false, {} },
        { "", true, { 100, 200, 50 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + (c.keepCount ? " keeping the count" : ""));
        QWidget form;
        // Zero rows and three columns. Only the columns form the collection.
        auto* grid = new QTableWidget(0, 3, &form);
        grid->setObjectName(QStringLiteral("Grid"));
        for (int i = 0; i < 3; ++i)
            grid->setColumnWidth(i, std::vector<int> { 100, 200, 50 }[static_cast<size_t>(i)]);
        TrsStorage storage;
        TrsPropSaver saver(&form);
        saver.SetStorage(&storage);
        saver.SetRootSection("S");
        saver.SetOptions(c.keepCount ? TrsPropSaverOptions { poNotRestoreCollectionItemsCount }
                                     : TrsPropSaverOptions {});
        saver.SetProperties({ "Grid.Columns.Width" });
        saver.SaveValues();
        // Every column's width is saved in one quoted, comma-separated text.
        EXPECT_EQ(storage.ReadString("\\S\\Grid.Columns.Width", "?"), "\"100,200,50\"");

        storage.WriteString("\\S\\Grid.Columns.Width", c.stored);
        saver.LoadValues();
        std::vector<int> widths;
        for (int i = 0; i < grid->columnCount(); ++i)
            widths.push_back(grid->columnWidth(i));
        EXPECT_EQ(widths, c.widths);
    }

    // A tree's column captions, and an empty collection.
    QWidget form;
    auto* tree = new QTreeWidget(&form);
    tree->setObjectName(QStringLiteral("Tree"));
    tree->setHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Size") });
    // A table with no columns, whose collection is empty.
    auto* empty = new QTableWidget(&form);
    empty->setObjectName(QStringLiteral("Empty"));
    TrsStorage storage;
    TrsPropSaver saver(&form);
    saver.SetStorage(&storage);
    saver.SetRootSection("S");
    saver.SetOptions({ poStoreDefValues });
    saver.SetProperties({ "Tree.Columns.Caption", "Empty.Columns.Width" });
    saver.SaveValues();
    EXPECT_EQ(storage.ReadString("\\S\\Tree.Columns.Caption", "?"), "\"Name,Size\"");
    // An empty collection is stored as an empty text, even with poStoreDefValues.
    EXPECT_EQ(storage.ReadString("\\S\\Empty.Columns.Width", "?"), "");
    storage.WriteString("\\S\\Tree.Columns.Caption", "\"A,B,C\"");
    saver.LoadValues();
    // Loading three captions into a two-column tree adds a third column and captions it "C".
    EXPECT_EQ(tree->columnCount(), 3);
    EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("C"));
}
