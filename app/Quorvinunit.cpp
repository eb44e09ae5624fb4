#include "app/Quorvinunit.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPalette>

#include "app/Snapshot.h"
#include "controller/Commands.h"
#include "controller/Connection.h"
#include "controller/Conversions.h"
#include "controller/Exchange.h"
#include "controller/Limits.h"
#include "controller/Readings.h"
#include "controller/RunState.h"
#include "platform/Dialogs.h"
#include "platform/SysUtils.h"
#include "platform/System.h"
#include "quorvin_version.h"

using platform::akBottom;
using platform::akLeft;
using platform::akRight;
using platform::akTop;
using platform::LayoutFont;

TForm1* Form1 = nullptr;

const QString kAboutText = QStringLiteral("      Version " QUORVIN_VERSION
                                          " \r\rQuorvin, the front panel of the temperature "
                                          "controller module. Free software, without warranty.");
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

void ShowInfo(const QString& text) {
  platform::ShowInformation(text);
}

// Halved with truncation toward zero, also when the screen is the smaller.
int CentredOrigin(int screenExtent, int windowExtent) {
  return (screenExtent - windowExtent) / 2;
}

namespace {

// The lowest lower limit, in tenths, that counts as one: from -199.8 degrees
// up the lower limit applies (the Set command clamps to it and the
// register-02 value is sent); at -199.9 and below it does not. The module
// defines this line; why it lies there is not documented.
constexpr int32_t kLowestValidLowLimit = -1998;
const QString kSetPointNotSent = QStringLiteral(
    "The set point did not reach the temperature controller. Check the USB "
    "connection and press Set again");
const QString kNotResponding = QStringLiteral("USB OK; Temp controller not responding");

const QColor clGreen(0, 128, 0);
const QColor clRed(255, 0, 0);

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

platform::TLabel* MakeLabel(platform::TForm* form, const QString& text, int left, int top,
                            int width, int height, const QFont& font) {
  auto* label = Place(new platform::TLabel(form), left, top, width, height);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFocusPolicy(Qt::NoFocus);
  label->SetText(text);
  return label;
}

}  // namespace

TForm1::TForm1() : gate_({[this] { SetCommand(); }, [] { StopControl(); }, [this] { Closed(); }}) {
  SetCaption(QStringLiteral("Quorvin"));
  setFont(LayoutFont(QStringLiteral("MS Sans Serif"), 11));
  SetClientSize(413, 94);
  move(582, 605);

  const QFont big = LayoutFont(QStringLiteral("MS Sans Serif"), 32);
  const QFont caption = LayoutFont(QStringLiteral("MS Sans Serif"), 11, true);
  const QFont link = LayoutFont(QStringLiteral("MS Serif"), 9);

  Label1 = MakeLabel(this, QStringLiteral("+++.+ "), 8, 32, 94, 37, big);
  SetTextColour(Label1, clGreen);
  Label1->setAutoFillBackground(true);

  Edit1 = Place(new platform::TEdit(this), 248, 32, 105, 41);
  Edit1->setFont(big);
  SetTextColour(Edit1, clRed);
  Edit1->setText(QStringLiteral("20.0"));

  Label2 = MakeLabel(this, QStringLiteral("Temperature"), 8, 8, 72, 13, caption);
  Label3 = MakeLabel(this, QStringLiteral("Set Point (Deg C)"), 248, 8, 100, 13, caption);

  Button1 = Place(new platform::TButton(this), 360, 32, 41, 41);
  Button1->setText(QStringLiteral("Set"));

  Timer2 = new platform::TTimer();
  Timer2->SetInterval(2000);

  Label4 = MakeLabel(this, QStringLiteral("About"), 0, 80, 26, 11, link);
  Label5 = MakeLabel(this, QStringLiteral("Temperature 2"), 128, 8, 83, 13, caption);
  Label5->hide();
  Label6 = MakeLabel(this, QStringLiteral("+++.+"), 128, 32, 85, 37, big);
  SetTextColour(Label6, clGreen);
  Label6->hide();
  Label7 = MakeLabel(this, QStringLiteral("Upgrade"), 368, 80, 34, 11, link);

  setTabOrder(Edit1, Button1);
  Edit1->setFocus();

  SetAnchors(Label3, akRight | akBottom);
  SetAnchors(Label7, akRight | akBottom);
  SetAnchors(Edit1, akRight | akBottom);
  SetAnchors(Button1, akRight | akBottom);

  OnCreate = [this] { FormCreate(); };
  OnClose = [this](platform::CloseAction& action) { FormClose(action); };
  Timer2->OnTimer = [this] { Timer2Timer(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button1->OnKeyPress = [this](char16_t& key) { Edit1KeyPress(key); };
  Edit1->OnKeyPress = [this](char16_t& key) { Edit1KeyPress(key); };
  Label4->OnClick = [this] { Label4Click(); };
  Label7->OnClick = [this] { Label7Click(); };

  SetControllerWindow(this);
}

TForm1::~TForm1() {
  delete Timer2;
  if (&TheControllerWindow() == this) SetControllerWindow(nullptr);
}

// ---------------------------------------------------------------- start

void TForm1::FormCreate() {
  SetOuterWidth(317);
  const QSize screen = platform::PrimaryScreenSize();
  SetLeft(CentredOrigin(screen.width(), OuterWidth()));
  SetTop(CentredOrigin(screen.height(), OuterHeight()));

  ConnectController();
  if (DemoMode) {
    Button1->setEnabled(false);
    return;
  }
  gate_.RunStartUp([this] { StartMeasurement(); });
}

void TForm1::StartMeasurement() {
  ProbeSecondSensor();
  // The first reading's value is its only sign of a module that does not
  // answer: no whole reply gives kNoReadingValue.
  const double reading = ReadSensor1();
  show();
  raise();
  activateWindow();
  if (reading == kNoReadingValue) {
    ReportNotResponding();
    return;
  }
  ReadLimits();
  Pause(250);
  const double value = SetPointInBox();
  SendSetPoint(value);
  Timer2->SetEnabled(true);
}

void TForm1::ReportNotResponding() {
  ShowInfo(kNotResponding);
  gate_.Boundary();
  Label1->SetText(kNoReadingText);
  Edit1->setText(kNoReadingText);
  Button1->setEnabled(false);
}

void TForm1::ReadLimits() {
  Pause(250);
  const int32_t low = ReadLowLimit();
  LowLimit = low / 10.0;
  if (low < kLowestValidLowLimit) {
    LowLimitValid = false;
    LowLimit = 0.0;
  } else {
    LowLimitValid = true;
  }
  Pause(250);
  HighLimit = ReadHighLimit() / 10.0;
  limitsRead_ = true;
}

void TForm1::Pause(uint32_t ms) {
  WaitPumping(ms);
  gate_.Boundary();
}

// ---------------------------------------------------------------- refresh

void TForm1::Timer2Timer() {
  bool refreshed = false;
  gate_.Tick([&] {
    ReadSensor1();
    refreshed = true;
  });
  // The snapshot does not use the link, so its box ("Didnt work") does not
  // hold the link while it is open, and refreshes go on meanwhile.
  if (refreshed) SaveWindowSnapshot();
}

// ---------------------------------------------------------------- operator commands

void TForm1::Button1Click() {
  gate_.RequestSet();
}

void TForm1::Edit1KeyPress(char16_t& key) {
  if (key != 13) return;
  key = 0;
  if (Button1->isEnabled()) Button1Click();
}

double TForm1::SetPointInBox() const {
  // The box shows numbers with the locale's decimal separator; the wire
  // conversion takes "." only, so the separator is read as a point.
  QString text = Edit1->text();
  const QChar separator = platform::LocaleDecimalSeparator();
  if (separator != u'.') text.replace(separator, u'.');
  return DecToFloat(text);
}

void TForm1::SetCommand() {
  Timer2->SetEnabled(false);
  Button1->setEnabled(false);
  // Whatever happens below, the refresh and the Set button come back.
  struct Restore {
    TForm1* form;
    ~Restore() {
      form->Button1->setEnabled(true);
      form->Timer2->SetEnabled(true);
    }
  } restore{this};

  Pause(2000);
  // A start-up broken off before the limits leaves nothing to clamp
  // against: read them first rather than clamp every entry to 0.0.
  if (!limitsRead_) ReadLimits();
  const double v = ClampSetPoint(SetPointInBox(), LowLimit, HighLimit);
  Edit1->setText(platform::FormatFixed1(v));
  Edit1->selectAll();
  const bool reached = SendSetPoint(v);
  ReadSensor1();
  // The box shows the value sent; when it never got to the module the
  // operator must not take it for the module's set point.
  if (!reached) throw platform::Exception(kSetPointNotSent);
}

void TForm1::Label4Click() {
  // A modal box opened inside a wait would hold that sequence up until it
  // is closed; opened once the link is free, the refresh goes on meanwhile.
  gate_.WhenIdle([] { ShowInfo(kAboutText); });
}

void TForm1::Label7Click() {
  Label7->setEnabled(false);
  platform::MessageBeep(0);
  platform::ShellExecute(this, QStringLiteral("open"), UpgradeAddress(), QString(), QString(), 1);
  Label7->setEnabled(true);
}

// ---------------------------------------------------------------- closing

void TForm1::FormClose(platform::CloseAction& action) {
  // A box left open (the operator cannot reach one from the close box, but
  // Ctrl-C can come at any time) would hold a waiting close up.
  platform::DismissOpenBoxes();
  if (!gate_.RequestClose()) action = platform::CloseAction::caNone;
}

void TForm1::Closed() {
  Timer2->SetEnabled(false);
  hide();
  platform::Application()->Terminate();
}

// ---------------------------------------------------------------- ControllerWindow

void TForm1::ShowSensor1(const QString& text) {
  Label1->SetText(text);
}

void TForm1::ShowSensor2(const QString& text) {
  Label6->SetText(text);
}

void TForm1::ShowSecondSensor() {
  Label5->show();
  Label6->show();
  Label2->SetText(QStringLiteral("Temperature 1"));
  SetOuterWidth(420);
}
