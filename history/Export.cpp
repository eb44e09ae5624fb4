#include "history/Export.h"

#include <QDateTime>
#include <QFileInfo>
#include <cstdio>

#include "history/PlotView.h"
#include "platform/AtomicFile.h"
#include "record/RecordReader.h"

namespace history {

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
  record::RecordReader reader(options.folder);
  const auto utcDay = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).date(); };
  reader.SetDays(options.fromMs ? utcDay(*options.fromMs).addDays(-1) : QDate(),
                 options.toMs ? utcDay(*options.toMs).addDays(1) : QDate());
  RecordModel model;
  model.Append(reader.Poll().rows);
  for (const record::ReadNote& note : reader.Notes())
    say(QStringLiteral("%1: %2").arg(note.file.isEmpty() ? options.folder : note.file, note.what));

  // Without --to the range ends at the newest row; without --from it
  // begins a day before its end, or at the first row when the record is
  // shorter, as the window's first view.
  const auto span = model.Span();
  const double to = options.toMs ? double(*options.toMs) / 1000.0
                    : span       ? span->second
                                 : double(QDateTime::currentSecsSinceEpoch());
  const double from = options.fromMs ? double(*options.fromMs) / 1000.0
                      : span         ? NewestRange({span->first, to}, 86400.0).first
                                     : to - 86400.0;
  const auto [first, last] = model.RowsBetween(from, to);
  if (first == last) say(QStringLiteral("no rows in the range"));

  int status = 0;
  QString error;
  if (!options.exportCsv.isEmpty() && !ExportCsv(model, from, to, options.exportCsv, &error)) {
    say(QStringLiteral("%1: %2").arg(options.exportCsv, error));
    status = 1;
  }
  if (!options.exportPng.isEmpty()) {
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
