// The record's recent rows as the control socket's rows request gives
// them: only the kept span, after an instant, bounded, rows written later
// picked up, and each row's object with its empty cells left out.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "record/RecentRows.h"
#include "record/RecordFormat.h"

namespace {

int64_t Ms(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

void Append(const QString& path, const QByteArray& lines) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write(lines);
}

TEST(RecentRows, TheKeptSpanAfterAnInstantBoundedAndGrowing) {
  QTemporaryDir dir;
  const QString day = dir.filePath("2026-12-13.csv");
  Append(day, QByteArray(record::kHeader) + "\n" +
                  "2026-12-13T08:00:00.000+00:00,refresh,19.5,reading,,,30,-40,120,,,,,,,\n"
                  "2026-12-13T11:00:00.000+00:00,refresh,20.5,reading,,,30,-40,120,,,,,,,\n"
                  "2026-12-13T11:00:02.000+00:00,set,,,,,35,-40,120,set_sent,,,web:ann,,,\n"
                  "2026-12-13T11:00:04.000+00:00,refresh,,held,,,35,-40,120,,,,,,,\n");
  int64_t now = Ms("2026-12-13T12:00:00.000Z");
  record::RecentRows recent(
      dir.path(), [&now] { return now; }, 2LL * 3600 * 1000);

  bool more = true;
  std::vector<record::Row> rows = recent.Since(0, 10, &more);
  ASSERT_EQ(rows.size(), 3u) << "08:00 is older than the two hours kept";
  EXPECT_FALSE(more);
  EXPECT_EQ(rows[0].utcMs, Ms("2026-12-13T11:00:00.000Z"));

  // After an instant (not at it), at most the limit, and more said.
  rows = recent.Since(Ms("2026-12-13T11:00:00.000Z"), 1, &more);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, record::Kind::Set);
  EXPECT_TRUE(more);

  // Rows written since are read at the next ask; the span moves with the clock.
  Append(day, "2026-12-13T12:00:02.000+00:00,refresh,21,reading,,,35,-40,120,,,,,,,\n");
  now = Ms("2026-12-13T13:00:05.000Z");
  rows = recent.Since(0, 10, &more);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].utcMs, Ms("2026-12-13T12:00:02.000Z"));

  // The objects: numbers as numbers, empty cells left out.
  const std::vector<record::Row> all = record::RecentRows(dir.path(), [] {
                                         return Ms("2026-12-13T12:00:00.000Z");
                                       }).Since(0, 10, &more);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(record::RecentRows::ToJson(all[2]),
            (QJsonObject{{"time_ms", qint64(Ms("2026-12-13T11:00:02.000Z"))},
                         {"kind", "set"},
                         {"set_point_c", 35},
                         {"low_limit_c", -40},
                         {"high_limit_c", 120},
                         {"event", "set_sent"},
                         {"source", "web:ann"}}));
  EXPECT_EQ(record::RecentRows::ToJson(all[3]).value("sensor1_state"), "held");
  EXPECT_FALSE(record::RecentRows::ToJson(all[3]).contains("sensor1_c"));
  EXPECT_EQ(record::RecentRows::ToJson(all[1]).value("sensor1_c").toDouble(), 20.5);
}

}  // namespace
