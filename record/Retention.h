// Keeping the record to a number of days. The writer decides when (never
// on a clock that has just jumped: record/RecordWriter.h) and from which
// day it counts.
#ifndef QUORVIN_RECORD_RETENTION_H
#define QUORVIN_RECORD_RETENTION_H

#include <QDate>
#include <QString>
#include <QStringList>

namespace record {

struct Removal {
  QStringList removed;  // names of the files removed
  QStringList failed;   // "name: reason" of those that could not be
};

// Removes from `folder` each day file ("YYYY-MM-DD.csv", "YYYY-MM-DD.N.csv")
// whose name's date is more than `daysKept` days before `newest`: with 90,
// counting from 2026-06-01 the files of 2026-03-03 and later stay, so the
// day `newest` and every later one always do. Only plain files that begin
// with this record's header (or are empty) go, by their own name: a link
// named like a day (and what it points to), a FIFO, a file of another
// program that happens to have such a name, and anything else in the
// folder stay. `daysKept` 0 or below keeps everything. Blocks for a
// listing of the folder and a short read of each old file.
Removal RemoveOldDayFiles(const QString& folder, const QDate& newest, int daysKept);

}  // namespace record

#endif
