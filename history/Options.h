// quorvin-history's command line. It is read before any window system is
// touched, so that --help, --version and the exports work without a
// display.
#ifndef QUORVIN_HISTORY_OPTIONS_H
#define QUORVIN_HISTORY_OPTIONS_H

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "history/Modules.h"

namespace history {

struct Options {
  QString folder;                // the record's folder
  std::optional<qint64> fromMs;  // --from, as an instant
  std::optional<qint64> toMs;    // --to
  QString exportPng, exportCsv;  // empty: not asked for
  // --export-line-protocol: the range as InfluxDB's line protocol ("-":
  // standard output), with these points' measurement and tags (host and
  // module by default, then each --influx-tag KEY=VALUE over them). Its
  // range is the whole record unless --from or --to bound it.
  QString exportLines;
  QString measurement = QStringLiteral("quorvin");
  QList<std::pair<QString, QString>> tags;
  QSize size{1200, 600};  // --size of the PNG
  // --module: whose record in the folder (history/Modules.h).
  QString module = QString::fromLatin1(kDefaultModule);
  bool Exporting() const { return !exportPng.isEmpty() || !exportCsv.isEmpty(); }
  // The folder of the module's own record: `folder`, or its subfolder.
  QString ModuleRecord() const;
};

// The instant an ISO 8601 date or date and time names: in the viewer's
// local time unless it carries an offset or Z; a date alone is the start of
// that local day. Nothing for other text.
std::optional<qint64> ParseTime(const QString& text);

// The record's folder when none is named: quorvin/record/ in the user's
// data folder ($XDG_DATA_HOME, else ~/.local/share); the simulated module's
// quorvin/sim/record/ when only that one is there.
QString DefaultFolder();

// Reads the command line (with a QCoreApplication alive). Returns the
// options, or the exit status when the program should stop here: 0 after
// --help or --version, 2 after a mistake (said on standard error).
struct Parsed {
  Options options;
  std::optional<int> exitStatus;
};
Parsed ParseCommandLine(const QStringList& arguments);

}  // namespace history

#endif
