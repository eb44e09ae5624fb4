// Quorvin: the front panel of the temperature controller module.
#include <QApplication>
#include <QDBusConnection>

#include "app/Program.h"
#include "app/Surroundings.h"
#include "options/Options.h"
#include "options/SettingsFile.h"
#include "platform/Context.h"
#include "quorvin_version.h"
#include "session/ControlPanel.h"

int main(int argc, char** argv) {
  const QString version = QStringLiteral(QUORVIN_VERSION);
  // --help, --version and --list-modules answer, and a missing display is
  // said, before Qt would look for one (and abort without it). The real
  // module or the simulated one: every file below is named for it.
  options::SetIdentity(version);
  const options::ModuleProfile module = options::ModuleFromEnvironment();
  const options::ParsedCommandLine parsed =
      options::ParseCommandLine(options::ArgumentsOf(argc, argv), version, module);
  if (parsed.exitStatus) return options::Answer(parsed);
  if (parsed.options.listModules) return app::PrintModuleListing(argc, argv, module);
  std::shared_ptr<void> checkedDisplay;
  if (const std::optional<int> noDisplay = app::PrepareDisplay(parsed.options, checkedDisplay))
    return *noDisplay;

  QApplication qt(argc, argv);
  checkedDisplay.reset();  // Qt's own connection is open now
  app::SetLook();
  // The settings files, read once: the record's and status settings here,
  // the alarms' and an earlier version's set point by the program.
  options::ReadableSettings settingsFiles;
  options::Settings settings = options::LoadSettings(parsed.options, {}, &settingsFiles);
  settings.controlSocket = session::ControlSocketPath(settings.module, settings.service);
  if (!settings.refusal.isEmpty()) {
    options::ToStandardError(settings.refusal);
    return options::kExitUsage;
  }

  platform::SystemMessageLoop loop;
  platform::Context context(loop, QStringLiteral("Quorvin"));
  if (const QString folder = settings.pictureFolder; !folder.isEmpty())
    context.system.dataFolder = [folder] { return folder; };
  app::RouteBoxes(context, settings.service);
  app::Program program(context, settings, settingsFiles, settings.module,
                       [] { return QDBusConnection::sessionBus(); });
  app::AnswerSignals(program, parsed.options);
  return program.Run();
}
