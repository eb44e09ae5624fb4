#include "tests/support/Harness.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

void EnsureQtApplication() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "quorvin_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

TestHost::TestHost() {
  EnsureQtApplication();
  clock = std::make_unique<VirtualClock>();
  UseModule("");
  NewContext();
}

TestHost::~TestHost() {
  form.reset();
  // The next test in this process starts with loops that run.
  ReviveEventLoops();
  context.reset();
}

void TestHost::ReviveEventLoops() {
  if (!context || !context->Terminated()) return;
  // An ended program leaves Qt refusing to run event loops (the exit stays
  // pending for the whole application); a loop of its own that quits at
  // once lets the next program use them again.
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
}

void TestHost::NewContext() {
  ReviveEventLoops();
  platform::SystemServices services;
  services.screenSize = [this] { return screenSize; };
  services.dataFolder = [this] { return dataFolder.path(); };
  services.beep = [this] { ++beeps; };
  services.attention = [this](QWidget*) { ++attentions; };
  services.missingSerialGroup = [this] { return missingSerialGroup; };
  services.openAddress = [this](const QString& address) {
    opened.push_back(address);
    return true;
  };
  context = std::make_unique<platform::Context>(*clock, QStringLiteral("Quorvin"), services);
  if (realBoxes) return;
  context->boxes.SetHook(
      [this](platform::BoxKind kind, const QString& caption, const QString& text) {
        boxes.push_back({kind, caption, text, clock->NowMs()});
        if (whileBoxOpen) whileBoxOpen(boxes.back());
      });
}

void TestHost::UseModule(const std::string& setting) {
  TestDriver::Get().Reset(sim::ParseBehaviour(setting), *clock);
  writesTaken_ = 0;
}

app::MainWindow& TestHost::NewWindow() {
  form.reset();
  NewContext();
  form = std::make_unique<app::MainWindow>(*context);
  return *form;
}

void TestHost::StartProgram() {
  NewWindow();
  form->Create();
  if (!form->isVisible() && !context->Terminated()) form->show();
}

void TestHost::RunFor(uint32_t ms) {
  clock->RunFor(ms, [this] { return Ended(); });
}

std::vector<std::string> TestHost::TakeWrites() {
  const std::vector<std::string> all = TestDriver::Get().Writes();
  std::vector<std::string> fresh(all.begin() + static_cast<long>(writesTaken_), all.end());
  writesTaken_ = all.size();
  return fresh;
}
