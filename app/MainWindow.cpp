#include "app/MainWindow.h"

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QPalette>
#include <QRegularExpression>
#include <exception>

#include "controller/Commands.h"
#include "controller/Conversions.h"
#include "controller/Protocol.h"
#include "controller/Readings.h"
#include "platform/Context.h"
#include "platform/SysUtils.h"
#include "quorvin_version.h"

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

constexpr uint32_t kRefreshPeriodMs = 2000;
// The Set command waits this long before it reads the box.
constexpr uint32_t kSetCommandPauseMs = 2000;
// The start-up's pauses around the limit queries.
constexpr uint32_t kStartUpPauseMs = 250;
constexpr int kNarrowWidth = 317;
constexpr int kWideWidth = 420;

constexpr QLatin1StringView kSetPointNotSent(
    "The set point did not reach the temperature controller. Check the USB "
    "connection and press Set again");
constexpr QLatin1StringView kNotResponding("USB OK; Temp controller not responding");

// The box holds one number: blanks around it, a sign, digits with the
// locale's decimal separator (already made a point), an exponent. Anything
// else ("abc", an emptied box, "20.035.0", "35,5" where the separator is a
// point) is no set point at all.
bool IsOneNumber(const QString& text) {
  const QRegularExpression kNumber(
      QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
  return kNumber.match(text).hasMatch();
}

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

MainWindow::MainWindow(platform::Context& context)
    : platform::Form(context),
      refreshTimer(*this),
      controller_(link_, context),
      // A Set asked for during the start-up runs after it only while the Set
      // button is there to press: never for a module that did not answer.
      gate_(controller_, context,
            {[this] {
               if (setButton->isEnabled()) SetCommand();
             },
             [this] { controller_.StopControl(); }, [this] { Closed(); }}),
      snapshot_(*this, gate_) {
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

  refreshTimer.SetInterval(kRefreshPeriodMs);

  aboutLink = MakeLabel(this, QStringLiteral("About"), 0, 80, 26, 11, link);
  sensor2Caption = MakeLabel(this, QStringLiteral("Temperature 2"), 128, 8, 83, 13, caption);
  sensor2Caption->hide();
  sensor2Reading = MakeLabel(this, QStringLiteral("+++.+"), 128, 32, 85, 37, big);
  SetTextColour(sensor2Reading, green);
  sensor2Reading->hide();
  upgradeLink = MakeLabel(this, QStringLiteral("Upgrade"), 368, 80, 34, 11, link);

  setTabOrder(setPointBox, setButton);
  setPointBox->setFocus();

  SetAnchors(setPointCaption, kAnchorRight | kAnchorBottom);
  SetAnchors(upgradeLink, kAnchorRight | kAnchorBottom);
  SetAnchors(setPointBox, kAnchorRight | kAnchorBottom);
  SetAnchors(setButton, kAnchorRight | kAnchorBottom);

  OnCreate = [this] { OnCreated(); };
  OnClose = [this](platform::CloseAction& action) { OnCloseRequest(action); };
  refreshTimer.OnTimer = [this] { OnRefreshTick(); };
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
  setContextMenuPolicy(Qt::ActionsContextMenu);

  controller_.AddListener(this);
  controller_.AddListener(&snapshot_);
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
      gate_.WhenIdle([error = std::current_exception()] { std::rethrow_exception(error); });
    }
  });
  addAction(action);
}

void MainWindow::OnHistoryRequested() {
  // Installed beside the program in bin/, and in the build tree beside it.
  const QString program =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvin-history"));
  QStringList arguments;
  if (!recordFolder_.isEmpty()) arguments << recordFolder_;
  if (!Services().system.StartProgram(program, arguments))
    throw platform::Exception(
        QStringLiteral("Quorvin History could not be started (%1)").arg(program));
}

MainWindow::~MainWindow() {
  refreshTimer.SetEnabled(false);
}

// ---------------------------------------------------------------- start

void MainWindow::OnCreated() {
  SetOuterWidth(kNarrowWidth);
  const QSize screen = Services().system.ScreenSize();
  SetLeft(CentredOrigin(screen.width(), OuterWidth()));
  SetTop(CentredOrigin(screen.height(), OuterHeight()));

  controller_.Connect();
  if (controller_.State().demoMode) {
    setButton->setEnabled(false);
    return;
  }
  gate_.RunStartUp([this] { StartMeasurement(); });
}

void MainWindow::StartMeasurement() {
  controller_.ProbeSecondSensor();
  // The first reading's value is its only sign of a module that does not
  // answer: no whole reply gives kNoReadingValue.
  const double reading = controller_.ReadSensors(ReadingPurpose::StartUp);
  show();
  raise();
  activateWindow();
  if (reading == kNoReadingValue) {
    ReportNotResponding();
    return;
  }
  ReadLimits();
  Pause(kStartUpPauseMs);
  controller_.SendSetPoint(SetPointInBox());
  refreshTimer.SetEnabled(true);
}

void MainWindow::ReportNotResponding() {
  controller_.ReportNotResponding();
  Services().boxes.ShowInformation(kNotResponding);
  gate_.Boundary();
  sensor1Reading->SetText(kNoReadingText);
  setPointBox->setText(kNoReadingText);
  setButton->setEnabled(false);
}

void MainWindow::ReadLimits() {
  Pause(kStartUpPauseMs);
  const int32_t low = controller_.ReadLowLimit();
  Pause(kStartUpPauseMs);
  const int32_t high = controller_.ReadHighLimit();
  controller_.TakeLimits(low, high);
}

void MainWindow::Pause(uint32_t ms) {
  controller_.Wait(ms);
  gate_.Boundary();
}

// ---------------------------------------------------------------- refresh

void MainWindow::OnRefreshTick() {
  gate_.Tick([this] { controller_.ReadSensors(ReadingPurpose::Refresh); });
}

// ---------------------------------------------------------------- operator commands

void MainWindow::OnSetClicked() {
  gate_.RequestSet();
}

void MainWindow::OnEnterKey(char16_t& key) {
  if (key != 13) return;
  key = 0;
  if (setButton->isEnabled()) OnSetClicked();
}

QString MainWindow::BoxTextWithPoint() const {
  // The box shows numbers with the locale's decimal separator; the wire
  // conversion takes "." only, so the separator is read as a point.
  QString text = setPointBox->text();
  const QChar separator = platform::LocaleDecimalSeparator();
  if (separator != u'.') text.replace(separator, u'.');
  return text;
}

double MainWindow::SetPointInBox() const {
  return DecToFloat(BoxTextWithPoint());
}

void MainWindow::SetCommand() {
  refreshTimer.SetEnabled(false);
  setButton->setEnabled(false);
  // Whatever happens below, the refresh and the Set button come back.
  struct Restore {
    MainWindow* window;
    ~Restore() {
      window->setButton->setEnabled(true);
      window->refreshTimer.SetEnabled(true);
    }
  } restore{this};

  Pause(kSetCommandPauseMs);
  // Text that is not a set point is refused, never sent as the 0.0 its
  // conversion would give: the box gets the value last sent back.
  if (!IsOneNumber(BoxTextWithPoint())) {
    const QString text = setPointBox->text();
    setPointBox->setText(lastSent_);
    setPointBox->selectAll();
    Services().system.Beep();
    throw platform::Exception(
        QStringLiteral("\u201C%1\u201D is not a set point: type one number, such as %2. "
                       "Nothing was sent, and the box shows the set point last sent")
            .arg(text, platform::FormatFixed1(35.0)));
  }
  // A start-up broken off before the limits leaves nothing to clamp
  // against: read them first rather than clamp every entry to 0.0.
  if (!controller_.State().limitsRead) ReadLimits();
  const Controller::RunState& state = controller_.State();
  const double v = ClampSetPoint(SetPointInBox(), state.lowLimit, state.highLimit);
  // The box shows the tenths that go out, which the module then holds.
  setPointBox->setText(platform::FormatFixed1(SentSetPoint(v)));
  setPointBox->selectAll();
  const bool reached = controller_.SendSetPoint(v);
  controller_.ReadSensors(ReadingPurpose::SetCommand);
  // The box shows the value sent; when it never got to the module the
  // operator must not take it for the module's set point.
  if (!reached) throw platform::Exception(kSetPointNotSent);
}

void MainWindow::OnAboutClicked() {
  // A modal box opened inside a wait would hold that sequence up until it
  // is closed; opened once the link is free, the refresh goes on meanwhile.
  gate_.WhenIdle([this] { Services().boxes.ShowInformation(AboutText()); });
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
  if (!gate_.RequestClose()) action = platform::CloseAction::Keep;
}

void MainWindow::Closed() {
  refreshTimer.SetEnabled(false);
  hide();
  Services().Terminate();
}

// ---------------------------------------------------------------- what the controller reports

void MainWindow::OnCaption(const QString& caption) {
  caption_ = caption;
  ShowTitle();
}

void MainWindow::ShowAlarms(const QString& alarms) {
  alarms_ = alarms;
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
      titleSuffix_);
}

void MainWindow::OnReading(const SensorReading& reading) {
  (reading.sensor == 1 ? sensor1Reading : sensor2Reading)->SetText(reading.shown);
}

void MainWindow::OnSetPoint(double celsius, bool reached, int64_t /*wallMs*/) {
  if (reached) lastSent_ = platform::FormatFixed1(celsius);
}

void MainWindow::OnSecondSensor() {
  sensor2Caption->show();
  sensor2Reading->show();
  sensor1Caption->SetText(QStringLiteral("Temperature 1"));
  SetOuterWidth(kWideWidth);
}
