#include "display/qt/MainFormUnit.h"

#include "common/qt/TVekAppRunner.h"
#include "display/core/CommandLineModes.h"
#include "display/qt/MainFormCommands.h"
#include "display/qt/SBaseFrameUnit.h"
#include "platform/core/QtText.h"
#include "platform/core/Random.h"
#include "platform/core/Services.h"
#include "platform/qt/SingleInstance.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <ctime>

TMainForm* MainForm = nullptr;

namespace {

QTimer* MakeTimer(QObject* owner, const char* name, int interval)
{
    auto* timer = new QTimer(owner);
    timer->setObjectName(QString::fromUtf8(name));
    timer->setInterval(interval);
    return timer;
}

void ShowMessage(const std::string& text)
{
    sd::platform::MessageRequest request;
    request.text = text;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent)
    , rsPropSaver(this)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Sundrift"));
    setWindowFlags(Qt::Window);
    resize(353, 241);
    setMinimumSize(100, 100);
    // The display's own colour: black behind and between the frames.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);

    TimerWatchSSClose = MakeTimer(this, "TimerWatchSSClose", 250);
    TimerStuff = MakeTimer(this, "TimerStuff", 99999);
    connect(TimerStuff, &QTimer::timeout, this, [this] { TimerStuffTimer(); });
    OneInstance = new sd::platform::SingleInstance(DisplayInstanceName(), this);
    OneInstance->setObjectName(QStringLiteral("OneInstance"));
    Commands = std::make_unique<MainFormCommands>(*this);
    TimerScreenAdvance = MakeTimer(this, "TimerScreenAdvance", 99999);
    TimerFastFrameUpdate = MakeTimer(this, "TimerFastFrameUpdate", 250);
    VekAppRunner = new TVekAppRunner(this);
    VekAppRunner->setObjectName(QStringLiteral("VekAppRunner"));
    DynamicQuoteProcessor::ConfigureRunner(*VekAppRunner);

    rsPropSaver.SetRootSection(kMainFormSection);
    rsPropSaver.SetWhenLoad(wlManual);
    rsPropSaver.SetWhenSave(wsManual);
    rsPropSaver.SetOptions({ poStoreDefValues });
    Settings.SetMainSaver(&rsPropSaver);

    MainForm = this;
    if (!SetupPathsAndCaption()) {
        DontSave = true;
        RequestExit();
    }
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::AttachOptionsForm(TOptionsForm* form)
{
    OptionsForm = form;
    if (form)
        form->Host = this;
    LinkSavers();
}

void TMainForm::LinkSavers()
{
    Settings.SetMainSaver(&rsPropSaver);
    Settings.SetOptionsSaver(OptionsForm ? &OptionsForm->rsPropSaver : nullptr);
    Settings.SetFirstUseCheckBox(
        OptionsForm ? OptionsForm->ControlAs<QAbstractButton>("CheckBoxFirstUse") : nullptr);
}

// ---- folders -------------------------------------------------------------------

bool TMainForm::SetupPathsAndCaption()
{
    DisplayPaths paths;
    std::string error;
    const bool found = ::SetupPathsAndCaption(paths, error);
    ProgramDir = paths.ProgramDir;
    AppBaseName = paths.AppBaseName;
    setWindowTitle(sd::ToQ(paths.Caption));
    if (!found) {
        ShowMessage(error);
        return false;
    }
    ConfigDir = paths.ConfigDir;
    Portable = paths.Portable;
    DefaultImagesDir = paths.DefaultImagesDir;
    IniFileName = paths.IniFileName;
    SetIniFileLocation();
    if (!Portable)
        WriteUpdaterRedirect();
    return true;
}

void TMainForm::SetIniFileLocation()
{
    Settings.SetIniFileLocation(ConfigDir + IniFileName);
}

// ---- start-up ---------------------------------------------------------------------

void TMainForm::StartUp()
{
    if (Started || Exiting)
        return;
    Started = true;
    SeedRandomFromClock();
    ParseCommandLine(true);
    ShowDisplayEarly();
    LoadSettings(true);
    ParseCommandLine(false);
    SetupBookDirectory();
    HandBooksToOptions();
    if (OptionsForm) {
        OptionsForm->ApplyDisabledBooks();
        OptionsForm->RescanBookDirectoryItemClick();
        OptionsForm->ImagesChanged = false;
    }
    ApplySettings();
    BuildCreditsText();
    ApplyWindowMode();
    StayOnTop = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    RefreshDefaultImages();
    Running = true;
    SetupDirectoryWatch();
    ResetWakeupArming();
    if (!PumpMessagesCheckExit())
        return;
    RequestRelayout();
    TimerStuff->setInterval(10);
    TimerStuff->start();
    Commands->StartUpFinished();
}

void TMainForm::SeedRandomFromClock()
{
    sd::platform::ProcessRandom().Seed(
        static_cast<uint32_t>(sd::platform::Get<sd::platform::Clock>().UnixTime()));
}

void TMainForm::ShowDisplayEarly()
{
    if (WindowMode)
        return;
    ApplyWindowMode();
    setVisible(true);
    QCoreApplication::processEvents();
}

void TMainForm::SetupBookDirectory()
{
    BookCollection.SetBaseFolder(ProgramDir + std::string(sd::display::kMediaFolderName));
    BookCollection.SetFolders(std::string(sd::display::kBooksFolder));
}

void TMainForm::HandBooksToOptions()
{
    if (!OptionsForm)
        return;
    OptionsForm->Books = &BookCollection;
    OptionsForm->FillBooksListOnce();
}

bool TMainForm::PumpMessagesCheckExit()
{
    QCoreApplication::processEvents();
    return !Exiting;
}

bool TMainForm::ParseCommandLine(bool firstPass)
{
    return Commands->ParseCommandLine(firstPass);
}

void TMainForm::OneInstanceInstanceStarted(QObject*, const QStringList& arguments)
{
    Commands->InstanceStarted(arguments);
}

// ---- settings ------------------------------------------------------------------

bool TMainForm::LoadSettings(bool first)
{
    LinkSavers();
    LastLoadOutcome
        = Settings.LoadSettings(first, WindowMode, OptionsForm && OptionsForm->isVisible());
    return true;
}

bool TMainForm::SaveSettings()
{
    LinkSavers();
    return Settings.SaveSettings(WindowMode, isVisible());
}

bool TMainForm::BackupSettingsTo(const std::string& file)
{
    LinkSavers();
    return Settings.SaveSettingsTo(file, WindowMode, isVisible());
}

bool TMainForm::RestoreSettingsFrom(const std::string& file)
{
    LinkSavers();
    return Settings.LoadSettingsFrom(file, WindowMode, OptionsForm && OptionsForm->isVisible());
}

// ---- steps that later work fills in ------------------------------------------------

void TMainForm::ApplySettings()
{
    // The books load here the first time: the collection starts wanting a reload.
    if (BookCollection.reloadNeeded)
        BookCollection.ReloadBooks();
}

void TMainForm::BuildCreditsText()
{
}

void TMainForm::ApplyWindowMode()
{
    if (WindowMode || PreviewMode)
        return;
    // Full screen: one frameless window over every screen.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->virtualGeometry());
}

int TMainForm::RefreshDefaultImages()
{
    return 0;
}

void TMainForm::SetupDirectoryWatch()
{
    Commands->SetupDirectoryWatch();
}

void TMainForm::ResetWakeupArming()
{
    Armed = false;
}

void TMainForm::RequestRelayout()
{
    RelayoutPending = true;
}

void TMainForm::RequestExit()
{
    Exiting = true;
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void TMainForm::WriteUpdaterRedirect()
{
}

void TMainForm::TimerStuffTimer()
{
    if (TimerStuff->interval() < 1000)
        TimerStuff->setInterval(1000);
    if (Busy)
        return;
    // The re-layout builds cells and the first scene once they exist.
    RelayoutPending = false;
}

// ---- options round trip ------------------------------------------------------------

void TMainForm::ShowOptions(bool modal)
{
    if (!OptionsForm)
        return;
    OptionsShowing = true;
    if (modal)
        OptionsForm->RunModal();
    else
        OptionsForm->ShowModeless();
}

void TMainForm::OptionsClosed(bool accepted)
{
    OptionsShowing = false;
    if (accepted) {
        SaveSettings();
        ApplySettings();
    } else if (OptionsForm) {
        // Undo every change made in the dialog.
        LoadSettings(false);
        OptionsForm->ApplyDisabledBooks();
        OptionsForm->RescanBookDirectoryItemClick();
        OptionsForm->ImagesChanged = true;
        ApplySettings();
    }
    if (ConfigMode)
        RequestExit();
}

void TMainForm::ShowHelpFile()
{
}

void TMainForm::StartUpdateCheck(const std::string&)
{
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (!DontSave && SettingsDirty)
        SaveSettings();
    Exiting = true;
    TimerStuff->stop();
    TimerScreenAdvance->stop();
    TimerFastFrameUpdate->stop();
    TimerWatchSSClose->stop();
    event->accept();
    if (OptionsForm && OptionsForm->isVisible())
        OptionsForm->hide();
    QCoreApplication::quit();
}
