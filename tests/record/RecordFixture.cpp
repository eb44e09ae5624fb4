/*
 * Helpers for the record tests: raw byte reads and writes, a strict check that a whole day file
 * parses, a one-sensor refresh row, and the fixture's writer factory and checks. MakeWriter sends
 * the writer's notes and failures into the fixture's vectors and routes its sync through shared
 * counters, so a test can set syncError and see the writer's flush fail.
 * ExpectLeftAloneAtTodaysName runs each case in a fresh folder and checks that the day goes on in
 * its second part.
 */
#include "RecordFixture.h"

#include <errno.h>
#include <unistd.h>

namespace recordtest {

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  // A missing or unreadable file reads as empty bytes, so byte comparisons fail in the test rather
  // than here.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

FileRows ReadRows(const QString& path) {
  FileRows result;
  const QByteArray data = ReadBytes(path);
  // Empty data, a last line without its line end, or any NUL leaves whole false and rows empty.
  if (data.isEmpty() || !data.endsWith('\n') || data.contains('\0')) return result;
  // Dropping the final line end keeps split from yielding an empty last line.
  const QList<QByteArray> lines = data.chopped(1).split('\n');
  const auto columns = record::ParseHeader(lines.first());
  if (!columns) return result;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const auto row = record::ParseRow(lines[i], *columns);
    // The first line that does not parse stops here: the rows before it stay, but whole stays
    // false.
    if (!row) return result;
    result.rows.push_back(*row);
  }
  result.whole = true;
  return result;
}

record::Row Refresh(double celsius) {
  record::Row row;
  row.kind = record::Kind::Refresh;
  row.sensors[0] = {record::SensorState::Reading, celsius};
  row.setPoint = 20.0;
  return row;
}

void RecordTest::SetUp() {
  ASSERT_TRUE(dir.isValid());
  folder = dir.filePath(QStringLiteral("data/quorvin/record"));
  lockPath = dir.filePath(QStringLiteral("data/quorvin/.lock"));
}

std::unique_ptr<record::RecordWriter> RecordTest::MakeWriter(int daysKept, bool enabled) {
  record::WriterHooks hooks;
  hooks.note = [this](const QString& text) { notes.push_back(text); };
  hooks.failure = [this](const QString& text) { failures.push_back(text); };
  // The hook holds its own copies of the shared pointers, so the counters live as long as the hook
  // does; with syncError set, fdatasync is never called and -1 comes back with that errno.
  hooks.sync = [syncs = syncs, syncError = syncError](int fd) {
    ++*syncs;
    if (*syncError == 0) return fdatasync(fd);
    errno = *syncError;
    return -1;
  };
  return std::make_unique<record::RecordWriter>(
      record::WriterSettings{folder, lockPath, daysKept, enabled}, clock, hooks);
}

QStringList RecordTest::Files() const {
  // Hidden files are listed too, sorted by name.
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

int RecordTest::NotesWith(const QString& text) const {
  int count = 0;
  for (const QString& note : notes) count += note.contains(text) ? 1 : 0;
  return count;
}

void RecordTest::ExpectLeftAloneAtTodaysName(const std::vector<LeftAlone>& cases) {
  clock.Set("2026-07-01T12:00:00+02:00");
  for (const LeftAlone& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString kept = c.put(File("2026-07-01.csv"));
    // An empty path means there are no bytes to compare afterwards.
    const QByteArray before = kept.isEmpty() ? QByteArray() : ReadBytes(kept);
    notes.clear();
    auto writer = MakeWriter();
    writer->Start();
    writer->Append(Refresh(21));
    writer->Append(Refresh(22));
    writer->Stop();
    if (!kept.isEmpty()) {
      EXPECT_EQ(ReadBytes(kept), before);
    }
    const FileRows next = ReadRows(File("2026-07-01.2.csv"));
    EXPECT_TRUE(next.whole);
    EXPECT_EQ(next.rows.size(), 2u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].contains(File("2026-07-01.csv") + u' ')) << notes[0].toStdString();
    EXPECT_TRUE(notes[0].contains(QStringLiteral("2026-07-01.2.csv")));
  }
  EXPECT_TRUE(failures.empty());
}

}  // namespace recordtest
