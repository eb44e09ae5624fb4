// The record's reader on any bytes in a day file, written whole or in up to
// four appends with a poll after each (a file growing while it is read).
// The input's first four bytes choose the appends: the first how many, the
// next three where the cuts fall; the rest is the file. Properties:
//   - polling the growing file reads the same rows as reading it whole
//     (merged in time order, as a viewer merges a poll's rows with those it
//     holds), and ends with the same count of lines not read;
//   - each poll's rows come in time order;
//   - each row read, written again with FormatRow, reads back the same.
// Both readers' clock stands after any time a row can hold, so that what is
// read does not hang on when the fuzzer ran.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/Property.h"
#include "record/RecordFormat.h"
#include "record/RecordReader.h"

namespace {

bool SameNumber(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

bool SameRow(const record::Row& a, const record::Row& b) {
  if (a.utcMs != b.utcMs || a.offsetSeconds != b.offsetSeconds || a.kind != b.kind ||
      a.event != b.event || a.alarmKind != b.alarmKind || a.alarmSensor != b.alarmSensor ||
      !SameNumber(a.setPoint, b.setPoint) || !SameNumber(a.lowLimit, b.lowLimit) ||
      !SameNumber(a.highLimit, b.highLimit))
    return false;
  if (a.kind == record::Kind::Other && a.kindText != b.kindText) return false;
  for (size_t s = 0; s < 2; ++s)
    if (a.sensors[s].state != b.sensors[s].state ||
        !SameNumber(a.sensors[s].celsius, b.sensors[s].celsius))
      return false;
  return true;
}

void Write(const QString& path, const QByteArray& bytes, bool append) {
  QFile file(path);
  if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly))
    Fail("cannot write " + path.toStdString());
  file.write(bytes);
}

const QStringList& Columns() {
  static const QStringList columns = QString::fromLatin1(record::kHeader).split(u',');
  return columns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir whole, growing;
  if (size < 4) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 4, qsizetype(size - 4));
  const int pieces = 1 + data[0] % 4;
  std::vector<qsizetype> cuts;
  for (int i = 1; i < pieces; ++i) cuts.push_back(qsizetype(data[i]) * bytes.size() / 256);
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(bytes.size());

  const QString name = QStringLiteral("2026-10-25.csv");
  for (const QString& file : QDir(whole.path()).entryList(QDir::Files))
    QFile::remove(whole.filePath(file));
  for (const QString& file : QDir(growing.path()).entryList(QDir::Files))
    QFile::remove(growing.filePath(file));

  Write(whole.filePath(name), bytes, false);
  // 10000-01-01: after year 9999, the last an ISO 8601 time can name.
  const auto afterAnyRow = [] { return int64_t(253402300800000); };
  record::RecordReader once(whole.path());
  once.SetClock(afterAnyRow);
  const std::vector<record::Row> expected = once.Poll().rows;

  Write(growing.filePath(name), QByteArray(), false);
  record::RecordReader polled(growing.path());
  polled.SetClock(afterAnyRow);
  std::vector<record::Row> rows;
  qsizetype from = 0;
  for (qsizetype cut : cuts) {
    Write(growing.filePath(name), bytes.mid(from, cut - from), true);
    from = cut;
    record::RecordReader::Batch batch = polled.Poll();
    if (batch.restart) Fail("a file that only grew was read anew");
    for (size_t i = 1; i < batch.rows.size(); ++i)
      if (batch.rows[i].utcMs < batch.rows[i - 1].utcMs) Fail("a poll's rows out of time order");
    rows.insert(rows.end(), batch.rows.begin(), batch.rows.end());
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const record::Row& a, const record::Row& b) { return a.utcMs < b.utcMs; });

  if (rows.size() != expected.size())
    Fail("polling read " + std::to_string(rows.size()) + " rows, reading whole " +
         std::to_string(expected.size()));
  for (size_t i = 0; i < rows.size(); ++i)
    if (!SameRow(rows[i], expected[i])) Fail("row " + std::to_string(i) + " differs when polled");
  if (polled.SkippedRows() != once.SkippedRows())
    Fail("lines not read: " + std::to_string(polled.SkippedRows()) + " polled, " +
         std::to_string(once.SkippedRows()) + " whole");
  for (const record::Row& row : rows) {
    const QByteArray line = record::FormatRow(row);
    const auto back = record::ParseRow(line.left(line.size() - 1), Columns());
    if (!back || !SameRow(row, *back))
      Fail("a row does not read back as written: " + line.toStdString());
  }
  return 0;
}
