/*
 * Turns quorvin-history's arguments into Options. ParseCommandLine registers the program's
 * options, plus hidden copies of Qt's own so that they parse without error, and answers help and
 * version itself. It then checks each value in turn and stops at the first mistake with exit
 * status 2. ParseTime and DefaultFolder supply the time parsing and the fallback folder, and
 * ModuleRecord resolves the module's folder through ModuleFolder. The tag list starts with host
 * and module, and each --influx-tag replaces any earlier tag with the same key.
 */
#include "history/Options.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <cstdio>

namespace history {

QString Options::ModuleRecord() const {
  return ModuleFolder(folder, module);
}

std::optional<qint64> ParseTime(const QString& text) {
  // Three forms are tried in turn: ISO with milliseconds, plain ISO date and time, then a bare
  // date; the first valid one wins.
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  // Only text of exactly ten characters, as YYYY-MM-DD is, takes the date-only path.
  if (!at.isValid() && text.size() == 10) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // startOfDay with no zone given is the first moment of that day in local time.
    if (day.isValid()) at = day.startOfDay();
  }
  if (!at.isValid()) return std::nullopt;
  // A parsed offset or Z is kept by QDateTime, and text without one is local, so either way this
  // is the instant meant.
  return at.toMSecsSinceEpoch();
}

QString DefaultFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString real = data + QStringLiteral("/quorvin/record");
  const QString simulated = data + QStringLiteral("/quorvin/sim/record");
  // Someone who has only tried Quorvin on the simulated module has its
  // record alone: that one, rather than a folder that is not there.
  if (!QFileInfo(real).isDir() && QFileInfo(simulated).isDir()) return simulated;
  // Also returned when neither folder exists, so that the missing folder reported is the real
  // record's.
  return real;
}

Parsed ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Quorvin's record of readings as a plot against local time, "
                     "following new rows while Quorvin runs; or exported for a report."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption from(QStringLiteral("from"),
                                QStringLiteral("Start of the range: ISO 8601, local time unless "
                                               "it has an offset (2026-10-25T08:00); by "
                                               "default a day before its end, or the first "
                                               "row when the record is shorter."),
                                QStringLiteral("TIME"));
  const QCommandLineOption to(QStringLiteral("to"),
                              QStringLiteral("End of the range, as --from; by default the "
                                             "newest row."),
                              QStringLiteral("TIME"));
  const QCommandLineOption png(QStringLiteral("export-png"),
                               QStringLiteral("Write the range's plot to FILE and exit, "
                                              "without a display."),
                               QStringLiteral("FILE"));
  const QCommandLineOption csv(QStringLiteral("export-csv"),
                               QStringLiteral("Write the range's rows to FILE in the record's "
                                              "format and exit."),
                               QStringLiteral("FILE"));
  const QCommandLineOption size(QStringLiteral("size"),
                                QStringLiteral("Size of the exported picture (1200x600)."),
                                QStringLiteral("WxH"));
  const QCommandLineOption module(
      QStringLiteral("module"),
      QStringLiteral("The named module's record, in the subfolder NAME of the record's folder "
                     "(default: the default module's, the folder itself)."),
      QStringLiteral("NAME"));
  const QCommandLineOption lines(
      QStringLiteral("export-line-protocol"),
      QStringLiteral("Write the rows as InfluxDB line protocol to FILE (- for standard output) "
                     "and exit, for loading into a database; the whole record unless --from "
                     "or --to bound it."),
      QStringLiteral("FILE"));
  const QCommandLineOption tag(
      QStringLiteral("influx-tag"),
      QStringLiteral("A tag of every point the line protocol export writes (repeatable); the "
                     "tags host (this computer's name) and module (--module's) are there "
                     "unless given."),
      QStringLiteral("KEY=VALUE"));
  const QCommandLineOption measurement(
      QStringLiteral("measurement"),
      QStringLiteral("The line protocol export's measurement (quorvin)."), QStringLiteral("NAME"));
  parser.addOptions({from, to, png, csv, size, module, lines, tag, measurement});
  // Qt's own options (-platform xcb, -style Fusion, ...) are left for the
  // QApplication to take.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Each of Qt's value-taking options is registered hidden and with a value, so that parse()
  // takes, say, "-style Fusion" instead of failing on an unknown option; their values are never
  // read here.
  for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                           "style", "stylesheet", "qwindowgeometry", "geometry", "qwindowicon",
                           "qwindowtitle", "title", "session", "name"}) {
    QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    qt.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qt);
  }
  // Qt's switches, registered the same way but without a value.
  for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
    QCommandLineOption qt(QString::fromLatin1(name));
    qt.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qt);
  }
  parser.addPositionalArgument(
      QStringLiteral("FOLDER"),
      QStringLiteral("The record's folder (default: %1).").arg(DefaultFolder()),
      QStringLiteral("[FOLDER]"));

  Parsed parsed;
  // Prints the mistake and the hint, sets status 2 and returns a copy of `parsed`, so that each
  // check can simply return fail(...).
  const auto fail = [&](const QString& what) {
    std::fprintf(stderr, "quorvin-history: %s\n", qPrintable(what));
    std::fprintf(stderr, "Try 'quorvin-history --help'.\n");
    parsed.exitStatus = 2;
    return parsed;
  };
  if (!parser.parse(arguments)) return fail(parser.errorText());
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    // Qt's one usage line reads as if every option went with every other:
    // the window's form and the exports' instead, either export alone or
    // both.
    QString text = parser.helpText();
    // Cuts Qt's first line, its own usage line, and puts the four usage forms in its place.
    text.remove(0, text.indexOf(u'\n') + 1);
    text.prepend(QStringLiteral(
        "Usage: quorvin-history [--module NAME] [--from TIME] [--to TIME] [FOLDER]\n"
        "       quorvin-history --export-png FILE [--export-csv FILE] [--size WxH]\n"
        "                       [--module NAME] [--from TIME] [--to TIME] [FOLDER]\n"
        "       quorvin-history --export-csv FILE [--module NAME] [--from TIME] [--to TIME]\n"
        "                       [FOLDER]\n"
        "       quorvin-history --export-line-protocol FILE [--influx-tag KEY=VALUE]...\n"
        "                       [--measurement NAME] [--module NAME] [--from TIME]\n"
        "                       [--to TIME] [FOLDER]\n"));
    std::fputs(qPrintable(text), stdout);
    parsed.exitStatus = 0;
    return parsed;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
    parsed.exitStatus = 0;
    return parsed;
  }
  Options& o = parsed.options;
  const QStringList folders = parser.positionalArguments();
  if (folders.size() > 1) return fail(QStringLiteral("one folder at most"));
  o.folder = folders.isEmpty() ? DefaultFolder() : folders.front();
  // The assignment inside the test stores the parsed instant; nullopt fails the check, and an
  // unset option leaves fromMs empty.
  if (parser.isSet(from) && !(o.fromMs = ParseTime(parser.value(from))))
    return fail(QStringLiteral("--from: not an ISO 8601 time: %1").arg(parser.value(from)));
  if (parser.isSet(to) && !(o.toMs = ParseTime(parser.value(to))))
    return fail(QStringLiteral("--to: not an ISO 8601 time: %1").arg(parser.value(to)));
  // Equal bounds are refused too: --from and --to at the same instant give a range of no length.
  if (o.fromMs && o.toMs && *o.toMs <= *o.fromMs)
    return fail(QStringLiteral("--to must come after --from"));
  // The value is stored before it is checked, so that the message can quote it; without --module
  // the default stays.
  if (parser.isSet(module) && !IsModuleName(o.module = parser.value(module)))
    return fail(QStringLiteral("--module: not a module's name (letters, digits, - and _, "
                               "at most 32): %1")
                    .arg(o.module));
  // value() of an unset option is empty, which Exporting() and the check below take as "not asked
  // for".
  o.exportPng = parser.value(png);
  o.exportCsv = parser.value(csv);
  o.exportLines = parser.value(lines);
  // Line protocol cannot be combined with the PNG or CSV export; PNG and CSV together are allowed.
  if (!o.exportLines.isEmpty() && o.Exporting())
    return fail(QStringLiteral("--export-line-protocol goes alone, without the other exports"));
  if (parser.isSet(measurement)) {
    // Trimmed first, so a name of spaces alone counts as empty.
    o.measurement = parser.value(measurement).trimmed();
    if (o.measurement.isEmpty()) return fail(QStringLiteral("--measurement: an empty name"));
  }
  // The defaults come first so that a given tag can replace them: --influx-tag host=rig2 removes
  // the computer's name and appends host=rig2 after module.
  o.tags = {{QStringLiteral("host"), QSysInfo::machineHostName()},
            {QStringLiteral("module"), o.module}};
  for (const QString& pair : parser.values(tag)) {
    // indexOf gives -1 when there is no '='; the check below catches that case and a leading '='
    // alike with equals <= 0.
    const qsizetype equals = pair.indexOf(u'=');
    const QString key = pair.left(equals).trimmed();
    const QString value = pair.mid(equals + 1).trimmed();
    if (equals <= 0 || key.isEmpty() || value.isEmpty())
      return fail(QStringLiteral("--influx-tag: KEY=VALUE, both not empty: %1").arg(pair));
    // Removing an earlier tag before appending makes the last one given for a key win.
    o.tags.removeIf([&key](const auto& t) { return t.first == key; });
    o.tags.append({key, value});
  }
  if (parser.isSet(size)) {
    // Splits on a lowercase x only: "800X600" gives one part and fails, while "800x600" gives 800
    // by 600, within the bounds.
    const QStringList wh = parser.value(size).split(u'x');
    bool okW = false, okH = false;
    // With anything but two parts both ok flags stay false, so the check below fails.
    const int w = wh.size() == 2 ? wh[0].toInt(&okW) : 0;
    const int h = wh.size() == 2 ? wh[1].toInt(&okH) : 0;
    if (!okW || !okH || w < 200 || h < 150 || w > 10000 || h > 10000)
      return fail(QStringLiteral("--size: WIDTHxHEIGHT, from 200x150 to 10000x10000"));
    o.size = QSize(w, h);
  }
  // exitStatus stays empty, which tells the caller to go on with parsed.options.
  return parsed;
}

}  // namespace history
