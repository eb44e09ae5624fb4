#include "tests/support/Harness.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

#include "app/Snapshot.h"
#include "controller/RunState.h"
#include "link/D2XXUnit.h"
#include "platform/Forms.h"
#include "platform/System.h"

void EnsureQtApplication() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "quorvin_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void ResetProgramState() {
  DemoMode = HeatCoolModel = DualSensor = LowLimitValid = false;
  LowLimit = HighLimit = 0.0;
  for (QString& held : HeldReading) held.clear();
  SnapshotPath.clear();
  LinkHandle = nullptr;
  LinkBaudRate = 0;
  LinkWordLength = LinkStopBits = LinkParity = 0;
  LinkFlowControl = 0;
  LinkXonChar = 0x11;
  LinkXoffChar = 0x13;
  LinkRxCount = 0;
  std::fill(std::begin(LinkInBuffer), std::end(LinkInBuffer), 0);
  std::fill(std::begin(LinkOutBuffer), std::end(LinkOutBuffer), 0);
  LinkDeviceCount = 0;
  std::fill(std::begin(LinkDeviceString), std::end(LinkDeviceString), 0);
  LinkDeviceDescription.clear();
  if (platform::Application()->Terminated()) {
    // An ended program leaves Qt refusing to run event loops; a loop of its
    // own that quits at once lets the next program use them again.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
  }
  *platform::Application() = platform::TApplication();
  platform::Application()->SetTitle(QStringLiteral("Quorvin"));
  Form1 = nullptr;
}

void QuorvinTest::SetUp() {
  EnsureQtApplication();
  ResetProgramState();
  clock = std::make_unique<VirtualClock>();
  platform::SetClock(clock.get());
  UseModule("");
  platform::SetBoxHook([this](platform::BoxKind kind, const QString& caption, const QString& text) {
    boxes.push_back({kind, caption, text, clock->NowMs()});
    if (whileBoxOpen) whileBoxOpen(boxes.back());
  });
  platform::SystemServices services;
  services.screenSize = [this] { return screenSize; };
  services.folderPath = [this](int csidl, QString& path) -> int32_t {
    if (csidl != platform::CSIDL_LOCAL_APPDATA) return static_cast<int32_t>(0x80004005u);
    path = dataFolder.path();
    return 0;
  };
  services.beep = [this](unsigned) { ++beeps; };
  services.shellExecute = [this](const QString&, const QString& file) -> intptr_t {
    opened.push_back(file);
    return 42;
  };
  platform::SetSystemServices(services);
}

void QuorvinTest::TearDown() {
  form.reset();
  Form1 = nullptr;
  platform::SetBoxHook(nullptr);
  platform::SetSystemServices({});
  platform::SetClock(nullptr);
  clock.reset();
}

void QuorvinTest::UseModule(const std::string& setting) {
  TestDriver::Get().Reset(sim::ParseBehaviour(setting), *clock);
  writesTaken_ = 0;
}

void QuorvinTest::StartProgram() {
  form = std::make_unique<TForm1>();
  Form1 = form.get();
  form->Create();
  if (!form->isVisible() && !platform::Application()->Terminated()) form->show();
}

void QuorvinTest::RunFor(uint32_t ms) {
  clock->RunFor(ms, [] { return platform::Application()->Terminated(); });
}

bool QuorvinTest::Ended() const {
  return platform::Application()->Terminated();
}

std::vector<std::string> QuorvinTest::TakeWrites() {
  const std::vector<std::string> all = TestDriver::Get().Writes();
  std::vector<std::string> fresh(all.begin() + static_cast<long>(writesTaken_), all.end());
  writesTaken_ = all.size();
  return fresh;
}
