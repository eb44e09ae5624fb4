// A program's record for a test: the writer in a folder of the test's own
// on the clock the test drives, the recorder on a window's controller, and
// the rows written, read back with the record's own reader.
#ifndef QUORVIN_TESTS_TESTRECORD_H
#define QUORVIN_TESTS_TESTRECORD_H

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/MainWindow.h"
#include "outputs/Recorder.h"
#include "record/RecordFormat.h"
#include "record/RecordWriter.h"
#include "tests/support/VirtualClock.h"

// Every row of every day file in the record's `folder`, read back with the
// record's own reader, and the files' names.
inline std::vector<record::Row> RecordRows(const QString& folder, QStringList* files = nullptr) {
  std::vector<record::Row> rows;
  QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
    if (files) files->append(name);
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const auto columns = record::ParseHeader(lines.value(0));
    EXPECT_TRUE(columns.has_value()) << name.toStdString();
    if (!columns) continue;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      if (lines[i].isEmpty()) continue;
      const auto row = record::ParseRow(lines[i], *columns);
      EXPECT_TRUE(row.has_value()) << lines[i].toStdString();
      if (row) rows.push_back(*row);
    }
  }
  return rows;
}

class TestRecord {
  outputs::LoopWallClock clock_;  // first: the writer uses it to the end

 public:
  explicit TestRecord(VirtualClock& clock) : clock_(clock) {}

  // Starts the writer and has `window`'s controller report to the recorder;
  // call Started() on the recorder once the rest is wired.
  void Attach(app::MainWindow& window) {
    writer = std::make_unique<record::RecordWriter>(
        record::WriterSettings{folder.filePath(QStringLiteral("record")),
                               folder.filePath(QStringLiteral(".lock")), 0, true},
        clock_);
    writer->Start();
    recorder = std::make_unique<outputs::Recorder>(*writer);
    window.Panel().Controller().AddListener(recorder.get());
  }

  // Every row of every day file, and the files' names.
  std::vector<record::Row> Rows(QStringList* files = nullptr) const {
    return RecordRows(folder.filePath(QStringLiteral("record")), files);
  }

  QTemporaryDir folder;
  std::unique_ptr<record::RecordWriter> writer;
  std::unique_ptr<outputs::Recorder> recorder;
};

#endif
