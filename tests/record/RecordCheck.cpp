// Checks a record folder as a reader would meet it right after a kill:
// every day file ends with a whole line, holds no NUL byte, begins with our
// header and holds only rows of ours. Prints, on one line,
//   files=N rows=M last_ms=T
// (T: the latest row's instant in ms since 1970, 0 when there is none), and
// each fault on standard error; the exit status is 1 when there is one.
//
//   record_check FOLDER
#include <QDir>
#include <QFile>
#include <cstdio>

#include "record/RecordFormat.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_check FOLDER\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  int files = 0;
  long long rows = 0;
  long long lastMs = 0;
  int faults = 0;
  const auto fault = [&faults](const QString& name, const char* what, long long line = 0) {
    ++faults;
    if (line > 0)
      std::fprintf(stderr, "%s: line %lld: %s\n", qPrintable(name), line, what);
    else
      std::fprintf(stderr, "%s: %s\n", qPrintable(name), what);
  };
  for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
    if (!record::ParseDayFileName(name)) continue;
    ++files;
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
      fault(name, "cannot be read");
      continue;
    }
    const QByteArray data = file.readAll();
    if (data.isEmpty()) continue;  // made, not yet written: no row lost
    if (data.contains('\0')) fault(name, "holds NUL bytes");
    if (!data.endsWith('\n')) fault(name, "ends with a partial line");
    const QList<QByteArray> lines = data.left(data.lastIndexOf('\n')).split('\n');
    const auto columns = record::ParseHeader(lines.first());
    if (!columns) {
      fault(name, "does not begin with the record's header");
      continue;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const auto row = record::ParseRow(lines[i], *columns);
      if (!row) {
        fault(name, "is not a row of the record", i + 1);
        continue;
      }
      ++rows;
      if (row->utcMs > lastMs) lastMs = row->utcMs;
    }
  }
  std::printf("files=%d rows=%lld last_ms=%lld\n", files, rows, lastMs);
  return faults == 0 ? 0 : 1;
}
