// The record as InfluxDB line protocol, for a lab that loads what it
// recorded before it had a database (docs/influxdb.md): every row of the
// range as the program's own feed writes it (influx/RecordPoints.h), so
// that rows loaded twice, or loaded after the program wrote them live, are
// the same points and overwrite rather than double.
//
// The record is read a day file at a time, so that a quarter of a year at
// a row every 2 s never sits in memory at once. Qt Core only: it needs no
// display.
#ifndef QUORVIN_HISTORY_LINEEXPORT_H
#define QUORVIN_HISTORY_LINEEXPORT_H

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QIODevice;

namespace history {

struct LineExport {
  QString folder;                      // the module's own record
  std::optional<qint64> fromMs, toMs;  // the range, both ends included; none: open
  QString measurement = QStringLiteral("quorvin");
  // host, module and the lab's own, as the program's [influxdb] gives them.
  QList<std::pair<QString, QString>> tags;
};

// Writes the range's rows to `out`. Returns the rows written; `say` gets
// what was not read.
qint64 WriteLines(const LineExport& what, QIODevice& out,
                  const std::function<void(const QString&)>& say);

// The command line's export: to `file`, or to standard output for "-".
// Returns the exit status: 0, or 1 when the folder does not exist or the
// file cannot be written.
int RunLineExport(const LineExport& what, const QString& file);

}  // namespace history

#endif
