/*
 * Turns the program's arguments and settings files into the options it runs with. ParseCommandLine
 * accepts quorvin's own flags plus Qt's options, which are hidden and left for Qt. It returns
 * either options or a text with an exit status, which Answer prints. ResolveSettings reads the
 * record and status keys from a QSettings through Reader, which reports each bad value and uses a
 * fallback. Command-line values then override those settings. LoadSettings reports unreadable
 * files first and opens a settings store itself when none is passed in.
 */
#include "app/Options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "app/SettingsFile.h"
#include "record/Paths.h"
#include "record/RecordWriter.h"

namespace app {

namespace {

constexpr int kMaxDaysKept = 36500;

// Qt's own options, which QGuiApplication and QApplication take out of
// argv: taken here too, so that they are no error, and left for Qt.
struct QtOption {
  const char* name;
  bool takesValue;
};
// Names with true take a value, as in "-platform xcb". Without these entries, the parser would
// refuse Qt's options as unknown.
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

// Relative folders are resolved against the current folder and cleaned. For example, "data/../rec"
// run in /home/u gives /home/u/rec.
QString AbsoluteFolder(const QString& folder) {
  return QDir::cleanPath(QDir::current().absoluteFilePath(folder));
}

QString HelpText(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  // Without a QCoreApplication, Qt cannot know the program's name.
  const qsizetype eol = text.indexOf(u'\n');
  // Everything up to the first newline is the usage line. It is replaced because no program name
  // is known here.
  text.replace(0, eol, QStringLiteral("Usage: quorvin [options]"));
  text += QStringLiteral(
      "\nQt's own options (-platform, -style, -display, ...) apply as well.\n"
      "Settings: ~/.config/quorvin/quorvin.conf, then /etc/xdg/quorvin/quorvin.conf.\n"
      "See quorvin(1).\n");
  return text;
}

}  // namespace

// Converts to the local 8-bit encoding and adds the "quorvin: " prefix and a newline to every
// message.
void ToStandardError(const QString& line) {
  std::fprintf(stderr, "quorvin: %s\n", line.toLocal8Bit().constData());
}

QStringList ArgumentsOf(int argc, char** argv) {
  QStringList arguments;
  // argv[0] is included, because QCommandLineParser::parse expects the program name first.
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& version) {
  QCommandLineParser parser;
  // Qt's options are words after one dash (-platform), as Qt reads them.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      QStringLiteral("Sets and watches a USB temperature controller module, and keeps a "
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
      QStringLiteral("Puts the status files (status.json, quorvin.prom) in <folder>."),
      QStringLiteral("folder"));
  for (const QCommandLineOption& option : {help, showVersion, noRecord, recordFolder, statusFolder})
    parser.addOption(option);
  // Hidden options are still parsed, so a value given to one of them is consumed rather than taken
  // as a positional argument.
  for (const QtOption& qt : kQtOptions) {
    QCommandLineOption option(QString::fromLatin1(qt.name), QString(),
                              qt.takesValue ? QStringLiteral("value") : QString());
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  ParsedCommandLine parsed;
  // Every usage error has the same shape: the reason, a hint to run --help, and kExitUsage. The
  // copy of parsed is returned as it stands.
  const auto refuse = [&parsed](const QString& why) {
    parsed.exitStatus = kExitUsage;
    parsed.text = QStringLiteral("quorvin: %1\nTry 'quorvin --help'.\n").arg(why);
    return parsed;
  };
  // The checks run in order. A parse error comes first, then help, then version, so "--help extra"
  // still shows the help.
  if (!parser.parse(arguments)) return refuse(parser.errorText());
  if (parser.isSet(help)) {
    parsed.exitStatus = 0;
    parsed.text = HelpText(parser);
    return parsed;
  }
  if (parser.isSet(showVersion)) {
    parsed.exitStatus = 0;
    parsed.text = QStringLiteral("quorvin %1\n").arg(version);
    return parsed;
  }
  if (!parser.positionalArguments().isEmpty())
    return refuse(QStringLiteral("Quorvin takes no file or other argument: '%1'.")
                      .arg(parser.positionalArguments().first()));
  // An option given with an empty value is refused. For example, "--record-folder=" gives
  // "--record-folder needs a folder.", taking the first name the option has.
  for (const QCommandLineOption* folder : {&recordFolder, &statusFolder})
    if (parser.isSet(*folder) && parser.value(*folder).isEmpty())
      return refuse(QStringLiteral("--%1 needs a folder.").arg(folder->names().first()));

  CommandLine& options = parsed.options;
  options.noRecord = parser.isSet(noRecord);
  if (parser.isSet(recordFolder)) options.recordFolder = AbsoluteFolder(parser.value(recordFolder));
  if (parser.isSet(statusFolder)) options.statusFolder = AbsoluteFolder(parser.value(statusFolder));
  // Unset options give empty texts. Only platform and display among Qt's options are kept for the
  // program's own use.
  options.platform = parser.value(QStringLiteral("platform"));
  options.display = parser.value(QStringLiteral("display"));
  return parsed;
}

int Answer(const ParsedCommandLine& parsed) {
  // A result with no exit status counts as 0 and goes to stdout; any other status goes to stderr.
  // Flushing matters because the caller exits next.
  const int status = parsed.exitStatus.value_or(0);
  std::fputs(parsed.text.toLocal8Bit().constData(), status == 0 ? stdout : stderr);
  std::fflush(status == 0 ? stdout : stderr);
  return status;
}

// This must run before QSettings is opened, since the default store's paths come from the
// organisation and application names.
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
  // A key that is missing gives nullopt, so the caller's fallback applies without any complaint.
  const QVariant value = store.value(key);
  if (!value.isValid()) return std::nullopt;
  // Joining restores the text as it was written, for example "a, b" read back as "a, b". This
  // branch is not trimmed.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
  return value.toString().trimmed();
}

class Reader {
 public:
  Reader(QSettings& store, const Complain& complain) : store_(store), complain_(complain) {}

  // The comparison ignores case, so "Yes" and "ON" are accepted. An unknown word is reported along
  // with the fallback used.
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

  // Only whole base-10 numbers from 0 to kMaxDaysKept are accepted. Values such as "-1" or "7.5"
  // are reported and replaced by the fallback.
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

  // An empty value silently keeps the fallback. "~" and "~/x" are expanded under the home folder.
  // "~user" and relative paths are reported, and the fallback is used.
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
  // Produces messages such as: the setting record/enabled is "maybe", not true or false; using
  // true.
  void Bad(const QString& key, const QString& value, const QString& wanted, const QString& used) {
    complain_(
        QStringLiteral("the setting %1 is \"%2\", not %3; using %4").arg(key, value, wanted, used));
  }

  QSettings& store_;
  const Complain& complain_;
};

}  // namespace

Settings ResolveSettings(QSettings& store, const CommandLine& options, const Complain& complain) {
  // An empty Complain sends complaints to stderr, so callers may pass an empty one.
  const Complain say = complain ? complain : Complain(ToStandardError);
  // A key of ours spelt wrong would otherwise be ignored without a word.
  const QStringList known = {kRecordEnabled, kRecordDaysKept, kRecordFolder, kStatusFolder};
  // Only keys under record/ and status/ are checked. Other sections belong to other readers and
  // are not reported here.
  for (const QString& key : store.allKeys())
    if ((key.startsWith(QStringLiteral("record/")) || key.startsWith(QStringLiteral("status/"))) &&
        !known.contains(key))
      say(QStringLiteral("the setting %1 is not one of Quorvin's; it is ignored").arg(key));

  Reader read(store, say);
  Settings settings;
  settings.record = read.Bool(kRecordEnabled, true);
  settings.daysKept = read.Days(kRecordDaysKept, record::kDefaultDaysKept);
  settings.recordFolder = read.Folder(kRecordFolder, record::DefaultRecordFolder());
  settings.statusFolder = read.Folder(kStatusFolder, record::QuorvinFolder());
  settings.lockPath = record::DefaultLockPath();

  // Command-line values are applied after the file's, so they win. --no-record turns recording off
  // even when record/enabled is true.
  if (options.noRecord) settings.record = false;
  if (!options.recordFolder.isEmpty()) settings.recordFolder = options.recordFolder;
  if (!options.statusFolder.isEmpty()) settings.statusFolder = options.statusFolder;
  return settings;
}

Settings LoadSettings(const CommandLine& options, const Complain& complain,
                      ReadableSettings* files) {
  const Complain say = complain ? complain : Complain(ToStandardError);
  QStringList unreadable;
  // Each unreadable file is reported and its path is kept in the returned settings. The remaining
  // files are still read.
  for (const UnreadableFile& file : UnreadableFiles(SettingsFilePaths())) {
    say(QStringLiteral("the settings file %1 %2; its settings are not used")
            .arg(file.path, file.why));
    unreadable << file.path;
  }
  // The user's file, then each folder of $XDG_CONFIG_DIRS (/etc/xdg), as
  // Qt's fallbacks for the organisation and application set by SetIdentity
  // have them.
  std::optional<ReadableSettings> own;
  // Without a store from the caller, a local one is made here. It lives only until this function
  // returns, after ResolveSettings has finished with it.
  if (files == nullptr) files = &own.emplace();
  Settings settings = ResolveSettings(files->Store(), options, say);
  settings.unreadableFiles = unreadable;
  return settings;
}

}  // namespace app
