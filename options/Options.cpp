/*
 * Turns the command line and the settings files into what the program runs with. ParseCommandLine
 * yields either text to print with an exit status (help, version or a refusal), which Answer
 * writes out, or a CommandLine of checked options, with Qt's own options accepted and their values
 * for platform and display kept. LoadSettings reports the unreadable settings files and passes the
 * store to ResolveSettings, which reads the record and status keys through Reader, chooses the
 * folders for a service, a simulated or a named module, matches the named module to the
 * [module.NAME] groups, and lets the command line have the last word.
 */
#include "options/Options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "options/SettingsFile.h"
#include "record/Paths.h"
#include "record/RecordWriter.h"

namespace options {

namespace {

// The largest record/days_kept that Days accepts.
constexpr int kMaxDaysKept = 36500;

// Qt's own options, which QGuiApplication and QApplication take out of
// argv: taken here too, so that they are no error, and left for Qt.
struct QtOption {
  const char* name;
  bool takesValue;
};
// Each is added hidden from the help, so Qt's options parse without error; takesValue tells the
// parser that the next argument is the option's value, so "-platform offscreen" leaves no
// positional argument behind.
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"reverse", false},
    {"session", true},
    {"display", true},
    {"name", true},
    {"nograb", false},
    {"dograb", false},
    {"visual", true},
    {"geometry", true},
    {"icon", true},
    {"title", true},
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"testability", false},
    {"qmljsdebugger", true},
    {"sync", false},
};

QString AbsoluteFolder(const QString& folder) {
  // A relative folder is made absolute against the working folder at parse time, so a later change
  // of folder does not move it; cleanPath drops "." and ".." parts and a trailing slash.
  return QDir::cleanPath(QDir::current().absoluteFilePath(folder));
}

QString HelpText(const QCommandLineParser& parser, const ModuleProfile& module) {
  QString text = parser.helpText();
  // Without a QCoreApplication, Qt cannot know the program's name.
  const qsizetype eol = text.indexOf(u'\n');
  // Only the first line, without its line end, is replaced; the option list below it is kept as Qt
  // wrote it.
  text.replace(0, eol, QStringLiteral("Usage: %1 [options]").arg(module.Command()));
  text += QStringLiteral(
      "\nQt's own options (-platform, -style, -display, ...) apply as well.\n"
      "Settings: ~/.config/quorvin/quorvin.conf, then /etc/xdg/quorvin/quorvin.conf.\n");
  if (!module.simulated) return text + QStringLiteral("See quorvin(1).\n");
  return text + QStringLiteral(
                    "\nEnvironment:\n"
                    "  QUORVIN_SIM=word,...         The simulated module's behaviour (absent,\n"
                    "                               dual, heatcool, tau=S, unplug=S, ...).\n"
                    "  QUORVIN_SIM_TRANSCRIPT=file  Appends every frame the module receives.\n"
                    "\nThe simulated module's files are its own: the picture Webpict-sim.jpg in\n"
                    "the data folder (~/.local/share), the record, status-sim.json and\n"
                    "quorvin-sim.prom in its quorvin/sim/, and the set point it keeps in\n"
                    "~/.local/state/quorvin/sim/. The settings' record and status folders are\n"
                    "the real module's; only the options above move the simulated module's.\n"
                    "See quorvin-sim(1) and quorvin(1).\n");
}

}  // namespace

QString StateFolder() {
  // systemd's StateDirectory= may list several folders; the first is ours.
  const QString service = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
  if (QDir::isAbsolutePath(service)) return QDir::cleanPath(service);
  // The XDG rule: a relative value is to be ignored.
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  // XDG_STATE_HOME unset or relative gives ~/.local/state, and the result is
  // ~/.local/state/quorvin.
  if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
  return QDir::cleanPath(base) + QStringLiteral("/quorvin");
}

void ToStandardError(const QString& line) {
  std::fprintf(stderr, "quorvin: %s\n", line.toLocal8Bit().constData());
}

QStringList ArgumentsOf(int argc, char** argv) {
  QStringList arguments;
  // Every argument is decoded with the locale's encoding, argv[0] too, which QCommandLineParser
  // takes as the program's name and skips.
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& version,
                                   const ModuleProfile& module) {
  QCommandLineParser parser;
  // Qt's options are words after one dash (-platform), as Qt reads them.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      module.simulated
          ? QStringLiteral("Quorvin on a simulated temperature controller module, for trying "
                           "the program and training without hardware.")
          : QStringLiteral("Sets and watches a USB temperature controller module, and keeps a "
                           "record of every reading."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this help and ends."));
  const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Shows the version and ends."));
  const QCommandLineOption noRecord(QStringLiteral("no-record"),
                                    QStringLiteral("Keeps no record of the readings."));
  const QCommandLineOption recordFolder(
      QStringLiteral("record-folder"),
      QStringLiteral("Puts the record's day files in <folder> (made when missing)."),
      QStringLiteral("folder"));
  const QCommandLineOption statusFolder(
      QStringLiteral("status-folder"),
      QStringLiteral("Puts the status files (%1, %2) in <folder>.")
          .arg(module.FileName(QStringLiteral("status.json")),
               module.FileName(QStringLiteral("quorvin.prom"))),
      QStringLiteral("folder"));
  const QCommandLineOption moduleName(
      QStringLiteral("module"),
      QStringLiteral("Runs the module <name> of the settings' group [module.<name>]."),
      QStringLiteral("name"));
  const QCommandLineOption serial(
      QStringLiteral("serial"),
      QStringLiteral("The named module's bridge has the serial number <serial>."),
      QStringLiteral("serial"));
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("The named module's bridge is in the USB port <path> (such as 1-1.4)."),
      QStringLiteral("path"));
  const QCommandLineOption listModules(
      QStringLiteral("list-modules"),
      QStringLiteral("Lists the USB bridges plugged in, opening none, and ends."));
  const QCommandLineOption service(
      QStringLiteral("service"),
      QStringLiteral("Runs as a service (systemd): no window and no display, no box waits, the "
                     "module looked for until it answers, the control socket in /run/quorvin."));
  for (const QCommandLineOption& option : {help, showVersion, noRecord, recordFolder, statusFolder,
                                           moduleName, serial, port, listModules, service})
    parser.addOption(option);
  for (const QtOption& qt : kQtOptions) {
    QCommandLineOption option(QString::fromLatin1(qt.name), QString(),
                              qt.takesValue ? QStringLiteral("value") : QString());
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  ParsedCommandLine parsed;
  parsed.options.module = module;
  // Sets the usage status and a two-line text naming the command, and returns a copy of parsed, so
  // that each check below can return it at once.
  const auto refuse = [&parsed, &module](const QString& why) {
    parsed.exitStatus = kExitUsage;
    parsed.text = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(module.Command(), why);
    return parsed;
  };
  // Parse errors come first, then help and version, which stop every later check: "--help --module
  // ''" prints the help.
  if (!parser.parse(arguments)) return refuse(parser.errorText());
  if (parser.isSet(help)) {
    parsed.exitStatus = 0;
    parsed.text = HelpText(parser, module);
    return parsed;
  }
  if (parser.isSet(showVersion)) {
    parsed.exitStatus = 0;
    parsed.text = QStringLiteral("%1 %2\n").arg(module.Command(), version);
    return parsed;
  }
  if (!parser.positionalArguments().isEmpty())
    return refuse(QStringLiteral("Quorvin takes no file or other argument: '%1'.")
                      .arg(parser.positionalArguments().first()));
  // An option given with an empty value, as in --record-folder=, is refused here rather than made
  // into a folder by AbsoluteFolder.
  for (const QCommandLineOption* folder : {&recordFolder, &statusFolder})
    if (parser.isSet(*folder) && parser.value(*folder).isEmpty())
      return refuse(QStringLiteral("--%1 needs a folder.").arg(folder->names().first()));

  CommandLine& options = parsed.options;
  if (parser.isSet(moduleName)) {
    const QString fault = ModuleNameFault(parser.value(moduleName));
    if (!fault.isEmpty())
      return refuse(QStringLiteral("--module %1: %2.").arg(parser.value(moduleName), fault));
    options.module.name = parser.value(moduleName);
  }
  // --serial and --port address only a named module's bridge: "--port 1-1.4" without --module is
  // refused, and so is an empty value.
  for (const QCommandLineOption* address : {&serial, &port}) {
    if (!parser.isSet(*address)) continue;
    if (!parser.isSet(moduleName))
      return refuse(QStringLiteral("--%1 names a named module's bridge: give --module too.")
                        .arg(address->names().first()));
    if (parser.value(*address).isEmpty())
      return refuse(QStringLiteral("--%1 needs a value.").arg(address->names().first()));
  }
  // The port's form is checked only after the loop above, so a missing --module is the refusal
  // given first.
  if (parser.isSet(port)) {
    const QString fault = PortPathFault(parser.value(port));
    if (!fault.isEmpty()) return refuse(QStringLiteral("--port: %1.").arg(fault));
    options.module.port = parser.value(port);
  }
  if (parser.isSet(serial)) options.module.serial = parser.value(serial);
  options.listModules = parser.isSet(listModules);
  options.service = parser.isSet(service);
  options.noRecord = parser.isSet(noRecord);
  if (parser.isSet(recordFolder)) options.recordFolder = AbsoluteFolder(parser.value(recordFolder));
  if (parser.isSet(statusFolder)) options.statusFolder = AbsoluteFolder(parser.value(statusFolder));
  // An option not given reads as empty, which leaves Candidates to look in the environment.
  options.platform = parser.value(QStringLiteral("platform"));
  options.display = parser.value(QStringLiteral("display"));
  return parsed;
}

int Answer(const ParsedCommandLine& parsed) {
  // No exit status counts as 0; status 0 goes to standard output, any other to standard error,
  // flushed so the text is out before the program ends.
  const int status = parsed.exitStatus.value_or(0);
  std::fputs(parsed.text.toLocal8Bit().constData(), status == 0 ? stdout : stderr);
  std::fflush(status == 0 ? stdout : stderr);
  return status;
}

void SetIdentity(const QString& version) {
  QCoreApplication::setOrganizationName(QStringLiteral("quorvin"));
  QCoreApplication::setApplicationName(QStringLiteral("quorvin"));
  QCoreApplication::setApplicationVersion(version);
}

namespace {

constexpr QLatin1StringView kRecordEnabled("record/enabled");
constexpr QLatin1StringView kRecordDaysKept("record/days_kept");
constexpr QLatin1StringView kRecordFolder("record/folder");
constexpr QLatin1StringView kStatusFolder("status/folder");

// One setting's text, or nothing when it is not set. A value with a comma
// comes from QSettings as a list: it was one text in the file.
std::optional<QString> Text(QSettings& store, const QString& key) {
  const QVariant value = store.value(key);
  if (!value.isValid()) return std::nullopt;
  // A list is joined again with commas and not trimmed; a plain value is trimmed of surrounding
  // spaces.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
  return value.toString().trimmed();
}

class Reader {
 public:
  Reader(QSettings& store, const Complain& complain) : store_(store), complain_(complain) {}

  // Words are matched without regard to case: "Yes" gives true, "Off" false; any other text is
  // reported and gives the fallback, as does a key that is not set.
  bool Bool(const QString& key, bool fallback) {
    const auto text = Text(store_, key);
    if (!text) return fallback;
    const QString word = text->toLower();
    for (const char* yes : {"true", "yes", "on", "1"})
      if (word == QLatin1String(yes)) return true;
    for (const char* no : {"false", "no", "off", "0"})
      if (word == QLatin1String(no)) return false;
    Bad(key, *text, QStringLiteral("true or false"),
        fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
  }

  // Base-10 whole numbers only: "30" gives 30, while "-1", "36501" and "30d" are reported and give
  // the fallback.
  int Days(const QString& key, int fallback) {
    const auto text = Text(store_, key);
    if (!text) return fallback;
    bool ok = false;
    const int days = text->toInt(&ok, 10);
    if (ok && days >= 0 && days <= kMaxDaysKept) return days;
    Bad(key, *text, QStringLiteral("a whole number of days from 0 to %1").arg(kMaxDaysKept),
        QString::number(fallback));
    return fallback;
  }

  // An empty value takes the fallback without a word; "~" and "~/x" are put under the home folder,
  // and a relative "x/y" is reported and refused.
  QString Folder(const QString& key, const QString& fallback) {
    const auto text = Text(store_, key);
    if (!text || text->isEmpty()) return fallback;
    if (*text == u'~' || text->startsWith(QStringLiteral("~/")))
      return QDir::cleanPath(QDir::homePath() + text->mid(1));
    if (QDir::isAbsolutePath(*text)) return QDir::cleanPath(*text);
    Bad(key, *text, QStringLiteral("an absolute folder (or one under ~/)"), fallback);
    return fallback;
  }

 private:
  void Bad(const QString& key, const QString& value, const QString& wanted, const QString& used) {
    complain_(
        QStringLiteral("the setting %1 is \"%2\", not %3; using %4").arg(key, value, wanted, used));
  }

  QSettings& store_;
  // Held by reference: the Complain passed in must outlive the Reader, as ResolveSettings's local
  // say does.
  const Complain& complain_;
};

// The module the command line names, its bridge's address completed from
// its group, and the ports the other groups name. A group whose name or
// port is not usable is said and left out; for the module run, that is a
// refusal.
ModuleProfile ResolveModule(QSettings& store, const ModuleProfile& given, const Complain& say,
                            QString& refusal) {
  ModuleProfile module = given;
  bool described = false;
  int groups = 0;
  for (const QString& group : store.childGroups()) {
    if (!group.startsWith(QStringLiteral("module."))) continue;
    // Drops the seven characters of "module.", so [module.bath] gives "bath".
    const QString name = group.mid(7);
    ++groups;
    // Every module.* group counts, usable or not, so place is 1 + the groups before the module's
    // own: with [module.a] and then [module.bath], bath gets 2.
    if (module.Named() && name == module.name) module.place = groups;
    const QString nameFault = ModuleNameFault(name);
    if (!nameFault.isEmpty()) {
      say(QStringLiteral("the settings group [%1] names no module (%2); it is ignored")
              .arg(group, nameFault));
      continue;
    }
    const QString port = Text(store, group + QStringLiteral("/port")).value_or(QString());
    const QString serial = Text(store, group + QStringLiteral("/serial")).value_or(QString());
    const QString portFault = port.isEmpty() ? QString() : PortPathFault(port);
    if (name == module.name) {
      described = true;
      // A bad port in the module's own group refuses the run only when --port gave none; the group
      // is then not used for this module at all, its serial included.
      if (!portFault.isEmpty() && given.port.isEmpty()) {
        refusal = QStringLiteral("the setting %1/port: %2").arg(group, portFault);
        continue;
      }
      // Values from the command line win; the group fills only those still empty.
      if (module.port.isEmpty()) module.port = port;
      if (module.serial.isEmpty()) module.serial = serial;
      continue;
    }
    // Another module's bad port is reported and left out of portsOfOthers; a good one is kept, its
    // serial is not.
    if (!portFault.isEmpty()) {
      say(QStringLiteral("the setting %1/port: %2; it is ignored").arg(group, portFault));
      continue;
    }
    if (!port.isEmpty()) module.portsOfOthers << port;
  }
  // The refusal tells apart a group that names neither address from no group at all; an earlier
  // refusal is left as it is.
  if (module.Named() && refusal.isEmpty() && module.serial.isEmpty() && module.port.isEmpty()) {
    refusal = described ? QStringLiteral(
                              "the settings group [%1] gives neither serial= nor port=, and "
                              "no --serial or --port was given: Quorvin cannot tell which "
                              "bridge is the module %2")
                              .arg(ModuleGroup(module.name), module.name)
                        : QStringLiteral(
                              "no settings group [%1] names the module %2, and no --serial "
                              "or --port was given: Quorvin cannot tell which bridge it is")
                              .arg(ModuleGroup(module.name), module.name);
  }
  // A named module with no group of its own comes after all of them: with three groups, place 4.
  if (module.Named() && module.place == 0) module.place = groups + 1;
  // A module never opens a port that its own address names for it.
  module.portsOfOthers.removeAll(module.port);
  // Two other groups naming the same port leave it in the list once.
  module.portsOfOthers.removeDuplicates();
  return module;
}

}  // namespace

Settings ResolveSettings(QSettings& store, const CommandLine& options, const Complain& complain) {
  // A null Complain falls back to standard error, so the Reader and ResolveModule always have
  // somewhere to report.
  const Complain say = complain ? complain : Complain(ToStandardError);
  // A key of ours spelt wrong would otherwise be ignored without a word.
  const QStringList known = {kRecordEnabled, kRecordDaysKept, kRecordFolder, kStatusFolder};
  // Only keys under record/ and status/ are checked; module.* groups and any other keys pass
  // without a word.
  for (const QString& key : store.allKeys())
    if ((key.startsWith(QStringLiteral("record/")) || key.startsWith(QStringLiteral("status/"))) &&
        !known.contains(key))
      say(QStringLiteral("the setting %1 is not one of Quorvin's; it is ignored").arg(key));

  Reader read(store, say);
  Settings settings;
  settings.record = read.Bool(kRecordEnabled, true);
  settings.daysKept = read.Days(kRecordDaysKept, record::kDefaultDaysKept);
  // A service keeps every file in its state folder, which its group may
  // read (docs/service.md), rather than in a data folder under its home.
  const QString serviceFolder = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
  // The service's state folder is used only for a real module run with --service when
  // STATE_DIRECTORY names an absolute folder; otherwise the files go under QuorvinFolder.
  const bool serviceFiles =
      options.service && !options.module.simulated && QDir::isAbsolutePath(serviceFolder);
  const QString base = serviceFiles ? QDir::cleanPath(serviceFolder) : record::QuorvinFolder();
  settings.recordFolder = read.Folder(kRecordFolder, base + QStringLiteral("/record"));
  settings.statusFolder = read.Folder(kStatusFolder, base);
  settings.lockPath = base + QStringLiteral("/.lock");
  if (serviceFiles) {
    settings.pictureFolder = base;
    settings.groupReadable = true;
  }
  // The simulated module overrides the settings' folders; the command line below can still move
  // its record and status folders.
  if (options.module.simulated) {
    // The folders set are the real module's; the simulated module's files
    // and its lock are in its own folder, so that it runs beside the real
    // one and never writes into its files.
    const QString own = options.module.Folder(record::QuorvinFolder());
    settings.recordFolder = own + QStringLiteral("/record");
    settings.statusFolder = own;
    settings.lockPath = own + QStringLiteral("/.lock");
  }

  settings.module = ResolveModule(store, options.module, say, settings.refusal);
  settings.service = options.service;
  settings.moduleLockPath = ModuleLockPath(settings.module);
  // Example: a module "bath" with base B gets the record B/record/bath and the lock
  // B/module/bath/.lock, since the folder of B/.lock is B.
  if (settings.module.Named()) {
    // Each module its own record and lock (the lock guards its folder as
    // well as its file, so each module's is a folder of its own); the
    // status files share the folder under names of their own.
    settings.recordFolder += u'/' + settings.module.name;
    settings.lockPath = QFileInfo(settings.lockPath).path() + QStringLiteral("/module/") +
                        settings.module.name + QStringLiteral("/.lock");
  }

  // The command line comes last: a --record-folder is used as given, without the named module's
  // subfolder added.
  if (options.noRecord) settings.record = false;
  if (!options.recordFolder.isEmpty()) settings.recordFolder = options.recordFolder;
  if (!options.statusFolder.isEmpty()) settings.statusFolder = options.statusFolder;
  return settings;
}

Settings LoadSettings(const CommandLine& options, const Complain& complain,
                      ReadableSettings* files) {
  const Complain say = complain ? complain : Complain(ToStandardError);
  QStringList unreadable;
  // Each unreadable file is reported once and its path kept in the result, as its settings take no
  // part.
  for (const UnreadableFile& file : UnreadableFiles(SettingsFilePaths())) {
    say(QStringLiteral("the settings file %1 %2; its settings are not used")
            .arg(file.path, file.why));
    unreadable << file.path;
  }
  // The user's file, then each folder of $XDG_CONFIG_DIRS (/etc/xdg), as
  // Qt's fallbacks for the organisation and application set by SetIdentity
  // have them.
  std::optional<ReadableSettings> own;
  // Without a store from the caller a local one is made, which lasts until this function returns.
  if (files == nullptr) files = &own.emplace();
  Settings settings = ResolveSettings(files->Store(), options, say);
  settings.unreadableFiles = unreadable;
  return settings;
}

}  // namespace options
