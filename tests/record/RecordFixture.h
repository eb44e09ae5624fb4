// A record folder of a test's own, a clock the test drives in Berlin's time
// zone, and the writer's messages and flushes caught for checking.
#ifndef QUORVIN_TESTS_RECORD_RECORDFIXTURE_H
#define QUORVIN_TESTS_RECORD_RECORDFIXTURE_H

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "record/RecordFormat.h"
#include "record/RecordWriter.h"
#include "record/WallClock.h"

namespace recordtest {

// Berlin's rule as a POSIX TZ string, so that no time-zone database is
// needed: summer time from the last Sunday of March, 02:00, to the last
// Sunday of October, 03:00.
inline constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// A clock whose instant the test sets and moves; the steady time moves with
// it unless the wall time is stepped. The offset is the process's local one
// (the test's main sets TZ to kBerlin).
class TestWallClock : public record::WallClock {
 public:
  int64_t NowUtcMs() override { return utcMs; }
  int64_t SteadyMs() override { return steadyMs; }
  // Sets the wall time to an ISO 8601 text with its offset or Z.
  void Set(const char* iso) {
    utcMs = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
  }
  void Advance(int64_t ms) {
    utcMs += ms;
    steadyMs += ms;
  }
  int64_t utcMs = 0;
  int64_t steadyMs = 1000000;
};

// The rows of one day file as a reader sees them, checked whole: every line
// ends with its line end, the header is ours, every row parses.
struct FileRows {
  bool whole = false;
  std::vector<record::Row> rows;
};
FileRows ReadRows(const QString& path);

QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

// A refresh row of one sensor reading `celsius`.
record::Row Refresh(double celsius);

// Something put at today's name before the writer starts: `put` makes it
// at `at` and returns the file whose bytes must stay as they were (itself,
// or what a link points to; empty when there is none).
struct LeftAlone {
  const char* what;
  std::function<QString(const QString& at)> put;
};

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // A writer on this test's folder, lock and clock, its messages caught.
  std::unique_ptr<record::RecordWriter> MakeWriter(int daysKept = record::kDefaultDaysKept,
                                                   bool enabled = true);
  QString File(const char* name) const { return folder + u'/' + QString::fromLatin1(name); }
  QStringList Files() const;
  int NotesWith(const QString& text) const;
  // For each case in turn, on 2026-07-01: the writer leaves what was put
  // at today's name as it is, goes on in the day's next part, and says so
  // once, naming both.
  void ExpectLeftAloneAtTodaysName(const std::vector<LeftAlone>& cases);

  QTemporaryDir dir;
  QString folder;
  QString lockPath;
  TestWallClock clock;
  std::vector<QString> notes;
  std::vector<QString> failures;
  std::shared_ptr<std::atomic<int>> syncs = std::make_shared<std::atomic<int>>(0);
  // What the flush thread's sync returns: 0, or an errno to fail with.
  std::shared_ptr<std::atomic<int>> syncError = std::make_shared<std::atomic<int>>(0);
};

}  // namespace recordtest

#endif
