// The shown range of the record as files for a report: a PNG picture of the
// plot and the rows as CSV in the record's own format (header included).
// Each file is replaced whole, never left half written, and never through
// a link at its name that another user owns (platform/AtomicFile.h).
#ifndef QUORVIN_HISTORY_EXPORT_H
#define QUORVIN_HISTORY_EXPORT_H

#include <QImage>
#include <QString>

#include "history/Options.h"
#include "history/RecordModel.h"

namespace history {

// The rows with keys from `from` to `to`, both included. False, with
// `error` set, when the file cannot be written.
bool ExportCsv(const RecordModel& model, double from, double to, const QString& file,
               QString* error);

// `picture` as a PNG file.
bool ExportPng(const QImage& picture, const QString& file, QString* error);

// The command line's exports: reads the record for the options' range
// (from the day before it to the day after, as a file's name is its
// writer's local date), writes what was asked for, and says on standard
// error what was not read. Without --to the range ends at the newest row;
// without --from it is the newest day of the record, or all of it when it
// is shorter (as the window's first view). Needs a QApplication (any platform, offscreen
// included). Returns the exit status: 0, or 1 when the folder does not
// exist or a file cannot be written.
int RunExport(const Options& options);

}  // namespace history

#endif
