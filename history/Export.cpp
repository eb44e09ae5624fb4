#include "history/Export.h"

#include <QDateTime>
#include <QFileInfo>
#include <cstdio>

#include "history/PlotView.h"
#include "history/Summaries.h"
#include "platform/AtomicFile.h"
#include "record/RecordReader.h"

namespace history {

namespace {
// About what the value axis and the margins take of a picture's width.
constexpr int kAxesWidth = 70;
}  // namespace

bool ExportCsv(const RecordModel& model, double from, double to, const QString& file,
               QString* error) {
  return platform::ReplaceFile(
      file,
      [&](QIODevice& out) {
        bool ok = out.write(QByteArray(record::kHeader) + '\n') >= 0;
        const auto [first, last] = model.RowsBetween(from, to);
        for (size_t i = first; ok && i < last; ++i)
          ok = out.write(record::FormatRow(model.Rows()[i])) >= 0;
        return ok;
      },
      error);
}

bool ExportPng(const QImage& picture, const QString& file, QString* error) {
  return platform::ReplaceFile(
      file, [&](QIODevice& out) { return picture.save(&out, "PNG"); }, error);
}

int RunExport(const Options& options) {
  const auto say = [](const QString& text) {
    std::fprintf(stderr, "quorvin-history: %s\n", qPrintable(text));
  };
  if (!QFileInfo(options.folder).isDir()) {
    say(QStringLiteral("%1: no such folder").arg(options.folder));
    return 1;
  }
  const auto utcDay = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).date(); };
  const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
  const QDate today = utcDay(nowMs);

  // Without --to the range ends at the newest row; without --from it
  // begins a day before its end, or at the first row when the record is
  // shorter, as the window's first view. Both are found in the newest
  // days' rows alone.
  std::optional<std::pair<double, double>> span;
  bool older = false;  // day files before the days read
  if (!options.toMs || !options.fromMs) {
    QDate end = options.toMs ? utcDay(*options.toMs).addDays(1)
                             : record::RecordReader::LatestDay(options.folder, today);
    if (!end.isValid()) end = today;
    const QDate first = end.addDays(-3);
    record::RecordReader reader(options.folder);
    reader.SetDays(first, options.toMs ? end : QDate());
    RecordModel newest;
    newest.Append(reader.Poll().rows);
    span = newest.Span();
    older = !record::StampDays(options.folder, QDate(), first.addDays(-1)).empty();
  }
  const double to = options.toMs ? double(*options.toMs) / 1000.0
                    : span       ? span->second
                                 : double(nowMs) / 1000.0;
  double from = to - 86400.0;
  if (options.fromMs)
    from = double(*options.fromMs) / 1000.0;
  else if (span && !(older && span->first > to - 86400.0))
    from = NewestRange({span->first, to}, 86400.0).first;

  // The rows of the range (as files are named by their writer's local
  // date, from the day before it to the day after), for the CSV always and
  // for a picture narrow enough to draw every row.
  const QDate first = utcDay(qint64(from * 1000)).addDays(-1);
  const QDate lastDay = utcDay(qint64(to * 1000)).addDays(1);
  const int level = LevelFor(to - from, options.size.width() - kAxesWidth);
  RecordModel model;
  bool rowsRead = false;
  if (!options.exportCsv.isEmpty() || (!options.exportPng.isEmpty() && level == kRows)) {
    // Without --to, every day after the range's first too, so that rows
    // far ahead are named as they were left out.
    record::RecordReader reader(options.folder);
    reader.SetDays(first, options.toMs ? lastDay : QDate());
    model.Append(reader.Poll().rows);
    for (const record::ReadNote& note : reader.Notes())
      say(QStringLiteral("%1: %2").arg(note.file.isEmpty() ? options.folder : note.file,
                                       note.what));
    const auto [a, b] = model.RowsBetween(from, to);
    if (a == b) say(QStringLiteral("no rows in the range"));
    rowsRead = true;
  }

  int status = 0;
  QString error;
  if (!options.exportCsv.isEmpty() && !ExportCsv(model, from, to, options.exportCsv, &error)) {
    say(QStringLiteral("%1: %2").arg(options.exportCsv, error));
    status = 1;
  }
  if (!options.exportPng.isEmpty()) {
    if (level != kRows) {
      // A range too wide for every row: the days' summaries, from the cache.
      Summaries summaries(options.folder, record::SummaryFolder(options.folder));
      summaries.Load(first, lastDay >= today ? QDate() : lastDay, level);
      summaries.Fill(model);
      if (!rowsRead) {
        for (const record::ReadNote& note : summaries.Notes())
          say(QStringLiteral("%1: %2").arg(note.file.isEmpty() ? options.folder : note.file,
                                           note.what));
        const auto drawn = model.Span();
        if (!drawn || drawn->second < from || drawn->first > to)
          say(QStringLiteral("no rows in the range"));
      }
    }
    PlotView plot(model);
    plot.ShowRange(from, to);
    const QImage picture = plot.Picture(options.size.width(), options.size.height());
    if (!ExportPng(picture, options.exportPng, &error)) {
      say(QStringLiteral("%1: %2").arg(options.exportPng, error));
      status = 1;
    }
  }
  return status;
}

}  // namespace history
