/*
 * Turns a record folder's rows within an optional time range into line-protocol text, one day at a
 * time. WriteLines reads each day through a reader of its own and drops rows outside the exact
 * bounds. It converts the rest with one shared RecordPoints and writes each day's text in a single
 * write. RunLineExport checks the folder, then sends WriteLines either to standard output or
 * through platform::ReplaceFile. It turns the outcome into an exit status and reports problems on
 * standard error.
 */
#include "history/LineExport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>

#include "influx/RecordPoints.h"
#include "platform/AtomicFile.h"
#include "record/RecordReader.h"
#include "record/Summary.h"

namespace history {

qint64 WriteLines(const LineExport& what, QIODevice& out,
                  const std::function<void(const QString&)>& say) {
  // A file's name is its writer's local date: a day more on each side.
  const auto day = [](qint64 ms, int more) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).date().addDays(more);
  };
  // The widened days only choose which day files to read; the exact millisecond bounds are applied
  // to each row further down.
  const QDate first = what.fromMs ? day(*what.fromMs, -1) : QDate();
  const QDate last = what.toMs ? day(*what.toMs, 1) : QDate();
  influx::RecordPoints points({what.measurement, what.tags});
  qint64 rows = 0;
  for (const auto& [date, files] : record::StampDays(what.folder, first, last)) {
    // A new reader limited to this one day, so each batch holds that day's rows and no more.
    record::RecordReader reader(what.folder);
    reader.SetDays(date, date);
    const record::RecordReader::Batch batch = reader.Poll();
    // What the reader could not read goes to `say`; a note without a file is reported against the
    // folder.
    for (const record::ReadNote& note : reader.Notes())
      say(QStringLiteral("%1: %2").arg(note.file.isEmpty() ? what.folder : note.file, note.what));
    QByteArray lines;
    for (const record::Row& row : batch.rows) {
      if ((what.fromMs && row.utcMs < *what.fromMs) || (what.toMs && row.utcMs > *what.toMs))
        continue;
      lines += points.Lines(row);
      ++rows;
    }
    // A short write stops the export with -1, after any earlier days were already written to
    // `out`.
    if (out.write(lines) != lines.size()) return -1;
  }
  return rows;
}

int RunLineExport(const LineExport& what, const QString& file) {
  const auto say = [](const QString& text) {
    std::fprintf(stderr, "quorvin-history: %s\n", qPrintable(text));
  };
  if (!QFileInfo(what.folder).isDir()) {
    say(QStringLiteral("%1: no such folder").arg(what.folder));
    return 1;
  }
  qint64 rows = 0;
  if (file == u"-") {
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly)) return 1;
    rows = WriteLines(what, out, say);
    // Flushed before the result is checked, so the lines already buffered reach standard output
    // either way.
    out.flush();
    if (rows < 0) {
      say(QStringLiteral("standard output: %1").arg(out.errorString()));
      return 1;
    }
  } else {
    QString why;
    const bool written = platform::ReplaceFile(
        file,
        [&](QIODevice& out) {
          rows = WriteLines(what, out, say);
          // False on a short write makes ReplaceFile report the export as not written.
          return rows >= 0;
        },
        &why);
    if (!written) {
      say(QStringLiteral("%1: %2").arg(file, why));
      return 1;
    }
  }
  // An empty range is not an error: it still exits 0.
  if (rows == 0) say(QStringLiteral("no rows in the range"));
  return 0;
}

}  // namespace history
