// quorvin-history: Quorvin's record of readings as a plot, live or after
// the fact, and its exports for reports. It reads the record's day files and
// nothing else: it never opens the module or a driver.
#include <QApplication>
#include <QIcon>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

#include "history/Export.h"
#include "history/HistoryWindow.h"
#include "history/LineExport.h"
#include "history/Options.h"
#include "quorvin_version.h"

namespace {

void Name() {
  QCoreApplication::setOrganizationName(QStringLiteral("quorvin"));
  QCoreApplication::setApplicationName(QStringLiteral("quorvin-history"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUORVIN_VERSION));
}

bool HaveDisplay() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
         !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  // The command line first, without a window system: --help, --version and
  // mistakes need no display.
  history::Parsed parsed;
  {
    QCoreApplication core(argc, argv);
    Name();
    parsed = history::ParseCommandLine(QCoreApplication::arguments());
  }
  if (parsed.exitStatus) return *parsed.exitStatus;
  const history::Options& options = parsed.options;
  if (!options.exportLines.isEmpty()) {
    QCoreApplication core(argc, argv);
    Name();
    return history::RunLineExport(
        {options.ModuleRecord(), options.fromMs, options.toMs, options.measurement, options.tags},
        options.exportLines);
  }

  // Exports draw on Qt's offscreen platform, the same picture with or
  // without a display.
  if (options.Exporting()) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "quorvin-history: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "--export-png and --export-csv work without one\n");
    return 1;
  }

  QApplication qt(argc, argv);
  Name();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  if (options.Exporting()) {
    // The export reads the module's own record, as the window shows it.
    history::Options own = options;
    own.folder = options.ModuleRecord();
    return history::RunExport(own);
  }

  QGuiApplication::setDesktopFileName(QStringLiteral(QUORVIN_APP_ID ".history"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorvin")));
  history::HistoryWindow window(options.folder);
  window.ShowModule(options.module);
  if (options.fromMs) {
    const double from = double(*options.fromMs) / 1000.0;
    window.ShowRange(from, options.toMs ? double(*options.toMs) / 1000.0 : from + 86400.0);
  } else {
    window.ShowNewest();
  }
  window.show();
  return QApplication::exec();
}
