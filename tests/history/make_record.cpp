// Writes a record folder for scripts: the tests' hour or the benchmark's
// week or any number of days like it, starting at a given local time.
//   make_record hour|week FOLDER [START]   START: ISO 8601 (default: an
//                                           hour or a week before now)
//   make_record days N FOLDER [START]      N days like the week (default:
//                                           ending now), with a one-row
//                                           spike and a one-row gap
#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/history/RecordMaker.h"

int main(int argc, char** argv) {
  QCoreApplication core(argc, argv);
  if (argc >= 4 && std::strcmp(argv[1], "days") == 0) {
    const int days = std::atoi(argv[2]);
    QDateTime start = QDateTime::currentDateTime().addDays(-days);
    if (argc > 4) start = QDateTime::fromString(QString::fromLocal8Bit(argv[4]), Qt::ISODate);
    if (days < 1 || !start.isValid()) {
      std::fprintf(stderr, "usage: make_record days N FOLDER [START]\n");
      return 2;
    }
    // The spike halfway through, the gap a day before it: both where a
    // picture of the whole record must still show them.
    const int64_t t0 = start.toMSecsSinceEpoch() / 2000 * 2000;
    const int64_t middle = t0 + int64_t(days) * 43200000 / 2000 * 2000 + 4 * 3600000LL + 37 * 2000;
    RecordMaker::Days(QString::fromLocal8Bit(argv[3]), t0, days, middle, 7.5, middle - 86400000);
    std::printf("spike %.3f\ngap %.3f\n", double(middle) / 1000, double(middle - 86400000) / 1000);
    return 0;
  }
  if (argc < 3 || (std::strcmp(argv[1], "hour") != 0 && std::strcmp(argv[1], "week") != 0)) {
    std::fprintf(stderr, "usage: make_record hour|week FOLDER [START]\n");
    return 2;
  }
  const bool week = std::strcmp(argv[1], "week") == 0;
  const qint64 span = week ? 7LL * 86400000 : 3600000;
  QDateTime start = QDateTime::currentDateTime().addMSecs(-span);
  if (argc > 3) start = QDateTime::fromString(QString::fromLocal8Bit(argv[3]), Qt::ISODate);
  if (!start.isValid()) {
    std::fprintf(stderr, "make_record: START is not an ISO 8601 time\n");
    return 2;
  }
  const int64_t t0 = start.toMSecsSinceEpoch();
  if (week) {
    // The spike: one row of sensor 1, 7.5 degrees up, on the fourth day,
    // four hours after a set-point step.
    RecordMaker::Week(QString::fromLocal8Bit(argv[2]), t0,
                      t0 + 3 * 86400000LL + 4 * 3600000LL + 37 * 2000, 7.5);
  } else {
    const auto marks = RecordMaker::Hour(QString::fromLocal8Bit(argv[2]), t0);
    std::printf("start %.3f\nset %.3f\nlost %.3f\nback %.3f\nstop %.3f\n", marks.start, marks.set,
                marks.lost, marks.back, marks.stop);
  }
  return 0;
}
