#include "app/MainWindow.h"

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QPalette>
#include <exception>

#include "controller/Readings.h"
#include "platform/Context.h"
#include "platform/Errors.h"
#include "platform/Texts.h"
#include "quorvin_version.h"

namespace app {

using platform::kAnchorBottom;
using platform::kAnchorRight;
using platform::LayoutFont;

QString AboutText() {
  return QStringLiteral("      Version " QUORVIN_VERSION
                        " \r\rQuorvin, the front panel of the temperature "
                        "controller module. Free software, without warranty.");
}

QString UpgradeAddress() {
  if (const QString address = QStringLiteral(QUORVIN_UPGRADE_URL); !address.isEmpty())
    return address;
  // Installed, the page is in share/ beside bin/; in the build tree, in
  // build/share/ (build/ holds the program, build/tests/ the tests).
  const QDir programs(QCoreApplication::applicationDirPath());
  const QString page = QStringLiteral("share/quorvin/upgrade.html");
  for (const QString& candidate :
       {programs.filePath(QStringLiteral("../") + page), programs.filePath(page)}) {
    if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
  }
  return QDir::cleanPath(programs.filePath(QStringLiteral("../") + page));
}

// Halved with truncation toward zero, also when the screen is the smaller.
int CentredOrigin(int screenExtent, int windowExtent) {
  return (screenExtent - windowExtent) / 2;
}

namespace {

constexpr int kNarrowWidth = 317;
constexpr int kWideWidth = 420;

template <typename Control>
Control* Place(Control* control, int left, int top, int width, int height) {
  control->setGeometry(left, top, width, height);
  return control;
}

void SetTextColour(QWidget* control, const QColor& colour) {
  QPalette palette = control->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  control->setPalette(palette);
}

platform::Label* MakeLabel(platform::Form* form, const QString& text, int left, int top, int width,
                           int height, const QFont& font) {
  auto* label = Place(new platform::Label(form), left, top, width, height);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFocusPolicy(Qt::NoFocus);
  label->SetText(text);
  return label;
}

}  // namespace

MainWindow::MainWindow(platform::Context& context, controller::ModuleAddress address)
    : platform::Form(context),
      panel_(context, *this, std::move(address)),
      snapshot_(
          *this,
          [this] {
            return std::vector<QWidget*>{setButton, aboutLink, upgradeLink};
          },
          panel_.Gate()) {
  const QColor green(0, 128, 0);
  const QColor red(255, 0, 0);
  OnCaption(QStringLiteral("Quorvin"));
  setFont(LayoutFont(QStringLiteral("MS Sans Serif"), 11));
  SetClientSize(413, 94);
  move(582, 605);

  const QFont big = LayoutFont(QStringLiteral("MS Sans Serif"), 32);
  const QFont caption = LayoutFont(QStringLiteral("MS Sans Serif"), 11, true);
  const QFont link = LayoutFont(QStringLiteral("MS Serif"), 9);

  sensor1Reading = MakeLabel(this, QStringLiteral("+++.+ "), 8, 32, 94, 37, big);
  SetTextColour(sensor1Reading, green);
  sensor1Reading->setAutoFillBackground(true);

  setPointBox = Place(new platform::Edit(this), 248, 32, 105, 41);
  setPointBox->setFont(big);
  SetTextColour(setPointBox, red);
  setPointBox->setText(QStringLiteral("20.0"));

  sensor1Caption = MakeLabel(this, QStringLiteral("Temperature"), 8, 8, 72, 13, caption);
  setPointCaption = MakeLabel(this, QStringLiteral("Set Point (Deg C)"), 248, 8, 100, 13, caption);

  setButton = Place(new platform::Button(this), 360, 32, 41, 41);
  setButton->setText(QStringLiteral("Set"));

  aboutLink = MakeLabel(this, QStringLiteral("About"), 0, 80, 26, 11, link);
  sensor2Caption = MakeLabel(this, QStringLiteral("Temperature 2"), 128, 8, 83, 13, caption);
  sensor2Caption->hide();
  sensor2Reading = MakeLabel(this, QStringLiteral("+++.+"), 128, 32, 85, 37, big);
  SetTextColour(sensor2Reading, green);
  sensor2Reading->hide();
  upgradeLink = MakeLabel(this, QStringLiteral("Upgrade"), 368, 80, 34, 11, link);

  moduleLine_ = std::make_unique<ModuleLine>(*this);

  setTabOrder(setPointBox, setButton);
  setPointBox->setFocus();

  SetAnchors(setPointCaption, kAnchorRight | kAnchorBottom);
  SetAnchors(upgradeLink, kAnchorRight | kAnchorBottom);
  SetAnchors(setPointBox, kAnchorRight | kAnchorBottom);
  SetAnchors(setButton, kAnchorRight | kAnchorBottom);

  OnCreate = [this] { OnCreated(); };
  OnClose = [this](platform::CloseAction& action) { OnCloseRequest(action); };
  setButton->OnClick = [this] { OnSetClicked(); };
  setButton->OnKeyPress = [this](char16_t& key) { OnEnterKey(key); };
  setPointBox->OnKeyPress = [this](char16_t& key) { OnEnterKey(key); };
  aboutLink->OnClick = [this] { OnAboutClicked(); };
  upgradeLink->OnClick = [this] { OnUpgradeClicked(); };

  // The history and the alarms open from the window's context menu and
  // shortcuts: no control is added, so the layout and the picture stay as
  // they are.
  AddMenuEntry(QStringLiteral("Quorvin History"), Qt::Key_H, [this] { OnHistoryRequested(); });
  AddMenuEntry(QStringLiteral("Alarms..."), Qt::Key_L, [this] {
    if (OnAlarmsRequested) OnAlarmsRequested();
  });
  AddMenuEntry(QStringLiteral("Note..."), Qt::Key_N, [this] {
    if (OnNoteRequested) OnNoteRequested();
  });
  AddMenuEntry(QStringLiteral("Programs..."), Qt::Key_P, [this] {
    if (OnProgramsRequested) OnProgramsRequested();
  });
  setContextMenuPolicy(Qt::ActionsContextMenu);

  panel_.Controller().AddListener(this);
  panel_.Controller().AddListener(&snapshot_);
}

void MainWindow::AddMenuEntry(const QString& text, int key, std::function<void()> handler) {
  auto* action = new QAction(text, this);
  action->setShortcut(QKeySequence(Qt::CTRL | key));
  action->setShortcutContext(Qt::WindowShortcut);
  // An entry may be chosen while a sequence waits for the module (the menu
  // is a popup, its choice a message like any other): a failure's box, a
  // loop of its own, waits until the link is free.
  QObject::connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
    try {
      handler();
    } catch (...) {
      panel_.WhenIdle([error = std::current_exception()] { std::rethrow_exception(error); });
    }
  });
  addAction(action);
}

void MainWindow::OnHistoryRequested() {
  // Installed beside the program in bin/, and in the build tree beside it.
  const QString program =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvin-history"));
  QStringList arguments;
  // A named module's record is a subfolder of the lab's: the history opens
  // on the lab's folder with this module shown, so that its module box
  // switches to the others.
  const QFileInfo folder(recordFolder_);
  if (!module_.isEmpty() && folder.fileName() == module_)
    arguments << QStringLiteral("--module") << module_ << folder.path();
  else if (!recordFolder_.isEmpty())
    arguments << recordFolder_;
  if (!Services().system.StartProgram(program, arguments))
    throw platform::Exception(
        QStringLiteral("Quorvin History could not be started (%1)").arg(program));
}

MainWindow::~MainWindow() {
  panel_.Controller().RemoveListener(&snapshot_);
  panel_.Controller().RemoveListener(this);
}

// ---------------------------------------------------------------- start

void MainWindow::OnCreated() {
  SetOuterWidth(kNarrowWidth);
  const QSize screen = Services().system.ScreenSize();
  // A place apart for each of a lab's modules, wide enough for a second
  // sensor's window.
  const QPoint origin =
      PlacedOrigin(screen, QSize(OuterWidth(), OuterHeight()), kWideWidth + 8, place_);
  SetLeft(origin.x());
  SetTop(origin.y());

  panel_.Start();
}

// ---------------------------------------------------------------- operator commands

void MainWindow::OnSetClicked() {
  panel::FrontPanel::SetDone done = [this](const panel::SetOutcome& outcome) {
    ShowSetOutcome(outcome);
  };
  if (AskSet) {
    AskSet(std::move(done));
    return;
  }
  panel_.RequestSet(std::move(done));
}

void MainWindow::ShowSetOutcome(const panel::SetOutcome& outcome) {
  // Closing, a Set still waiting is dropped without a word.
  if (stopped_) return;
  switch (outcome.kind) {
    case panel::SetOutcome::Sent:
    case panel::SetOutcome::Withdrawn:
      break;
    case panel::SetOutcome::Refused:
      Services().system.Beep();
      Services().ShowError(outcome.why);
      break;
    case panel::SetOutcome::NotReached:
      // The box shows the value sent; the operator must not take it for
      // the module's set point.
      Services().ShowError(outcome.why);
      break;
  }
}

void MainWindow::OnEnterKey(char16_t& key) {
  if (key != 13) return;
  key = 0;
  if (setButton->isEnabled()) OnSetClicked();
}

void MainWindow::OnAboutClicked() {
  // A modal box opened inside a wait would hold that sequence up until it
  // is closed; opened once the link is free, the refresh goes on meanwhile.
  panel_.WhenIdle([this] { Services().boxes.ShowInformation(AboutText()); });
}

void MainWindow::OnUpgradeClicked() {
  upgradeLink->setEnabled(false);
  Services().system.Beep();
  Services().system.OpenAddress(UpgradeAddress());
  upgradeLink->setEnabled(true);
}

// ---------------------------------------------------------------- closing

void MainWindow::OnCloseRequest(platform::CloseAction& action) {
  // A box left open (the operator cannot reach one from the close box, but
  // Ctrl-C can come at any time) would hold a waiting close up.
  Services().boxes.DismissOpen();
  if (CloseFromDesktop() && OnOperatorClose && !OnOperatorClose()) {
    action = platform::CloseAction::Keep;
    return;
  }
  if (!panel_.RequestClose()) action = platform::CloseAction::Keep;
}

// ---------------------------------------------------------------- the panel's face

QString MainWindow::SetPointText() const {
  return setPointBox->text();
}

void MainWindow::ShowSetPoint(const QString& text) {
  setPointBox->setText(text);
  setPointBox->selectAll();
}

void MainWindow::ShowSetAvailable(bool available) {
  setButton->setEnabled(available);
}

void MainWindow::Present() {
  show();
  raise();
  activateWindow();
}

void MainWindow::ShowNotResponding() {
  sensor1Reading->SetText(controller::kNoReadingText);
  setPointBox->setText(controller::kNoReadingText);
  setButton->setEnabled(false);
}

void MainWindow::Closed() {
  if (OnClosed) OnClosed();
  hide();
  Services().Terminate();
}

// ---------------------------------------------------------------- what the controller reports

void MainWindow::OnStopped(int64_t /*wallMs*/) {
  stopped_ = true;
}

void MainWindow::OnCaption(const QString& caption) {
  caption_ = caption;
  ShowTitle();
}

void MainWindow::ShowAlarms(const QString& alarms) {
  alarms_ = alarms;
  moduleLine_->SetAlarms(alarms);
  ShowTitle();
}

void MainWindow::ShowProgram(const QString& program) {
  if (program == program_) return;
  program_ = program;
  ShowTitle();
}

void MainWindow::RequestAttention() {
  Services().system.RequestAttention(this);
}

void MainWindow::ShowTitle() {
  // The alarm first, and the program's name rather than the module's long
  // description after it: the window is narrow, and a task bar or a window
  // manager cuts a long title.
  SetCaption(
      (alarms_.isEmpty() ? caption_ : QStringLiteral("ALARM: %1 \u2014 Quorvin").arg(alarms_)) +
      (program_.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + program_) + titleSuffix_);
}

void MainWindow::OnReading(const controller::SensorReading& reading) {
  (reading.sensor == 1 ? sensor1Reading : sensor2Reading)->SetText(reading.shown);
}

void MainWindow::OnSecondSensor() {
  sensor2Caption->show();
  sensor2Reading->show();
  sensor1Caption->SetText(QStringLiteral("Temperature 1"));
  SetOuterWidth(kWideWidth);
}

}  // namespace app
