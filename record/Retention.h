// Keeping the record to a number of days: old day files are removed when
// the writer starts and when a new day's file begins.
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
// whose name's date is more than `daysKept` days before `today`: with 90,
// on 2026-06-01 the files of 2026-03-03 and later stay. Only files that
// begin with this record's header (or are empty) go; a file of another
// program that happens to have such a name, and anything else in the
// folder, stay. `daysKept` 0 or below keeps everything. Blocks for a
// listing of the folder and a short read of each old file.
Removal RemoveOldDayFiles(const QString& folder, const QDate& today, int daysKept);

}  // namespace record

#endif
