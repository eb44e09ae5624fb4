#include "app/Surroundings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

#include "app/ModuleListing.h"
#include "options/DisplayCheck.h"
#include "options/SettingsFile.h"
#include "platform/ServiceManager.h"
#include "platform/Signals.h"
#include "quorvin_version.h"

namespace app {

int PrintModuleListing(int argc, char** argv, const options::ModuleProfile& module) {
  // The settings name the modules, the driver lists the bridges.
  QCoreApplication core(argc, argv);
  options::ReadableSettings files;
  for (const QString& line : ModuleListing(files.Store(), module))
    std::printf("%s\n", line.toLocal8Bit().constData());
  return 0;
}

std::optional<int> PrepareDisplay(const options::CommandLine& line, std::shared_ptr<void>& held) {
  if (line.service) {
    // No display: the window is drawn off screen, the picture the same
    // bytes as on a desktop.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The off-screen platform says at every start that it cannot do what a
    // window on no screen need not do (raise it, pass it size hints): noise
    // in the journal, where every line should mean something. Qt's handler
    // is a plain function, so the one it replaces can only be kept here.
    static QtMessageHandler passOn = nullptr;
    passOn = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
          if (message.startsWith(QLatin1String("This plugin does not support "))) return;
          if (passOn) passOn(type, context, message);
        });
    return std::nullopt;
  }
  const options::DisplayCheck display = options::CheckDisplay(line);
  if (!display.available) return options::NoDisplay(display);
  held = display.connection;
  return std::nullopt;
}

void SetLook() {
  // The menu entry and its icon, once installed.
  QGuiApplication::setDesktopFileName(QStringLiteral(QUORVIN_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorvin")));
  // One look on every desktop, as the layout was drawn for it.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

QString JournalLine(const QString& box) {
  QString text = box;
  // A service looks for its module again by itself: nobody need restart it.
  text.replace(QStringLiteral("Check USB connection and restart"),
               QStringLiteral("Check the USB connection; the service looks for it again by "
                              "itself"));
  // The box's lines as sentences of one line, each ended once.
  QString line;
  for (QString part :
       text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
    part = part.simplified();
    if (part.isEmpty()) continue;
    if (!line.isEmpty()) {
      const QChar last = line.back();
      if (last != u'.' && last != u'!' && last != u'?' && last != u':') line += u'.';
      line += u' ';
    }
    line += part;
  }
  return line;
}

void RouteBoxes(platform::Context& context, bool service) {
  if (!service) {
    context.boxes.SetLog(options::ToStandardError);
    return;
  }
  // No box waits for a click nobody can give: each is one line in the
  // journal, with its priority, and the program goes on at once.
  context.boxes.SetHook([](platform::BoxKind kind, const QString&, const QString& text) {
    platform::LogWithPriority(kind == platform::BoxKind::Error ? platform::LogPriority::Error
                                                               : platform::LogPriority::Warning,
                              JournalLine(text));
  });
}

void AnswerSignals(Program& program, const options::CommandLine& options) {
  const bool service = options.service;
  platform::OnTerminationRequest(
      [&program] { program.Stop(); }, service ? std::function<void()>([&program, options] {
        platform::NotifyReloading();
        options::ReadableSettings files;
        const options::Settings settings = options::LoadSettings(options, {}, &files);
        program.Reload(settings, files);
        platform::NotifyReady();
      })
                                              : std::function<void()>());
  if (!service) return;
  // Ready once it runs and looks for its module (the start-up, or the
  // looking again), plugged in or not; the watchdog hears from the message
  // loop itself.
  QTimer::singleShot(0, [] { platform::NotifyReady(); });
  if (const uint32_t period = platform::WatchdogPeriodMs()) {
    auto* watchdog = new QTimer(QCoreApplication::instance());
    QObject::connect(watchdog, &QTimer::timeout, [] { platform::NotifyWatchdog(); });
    watchdog->start(int(period));
  }
}

}  // namespace app
