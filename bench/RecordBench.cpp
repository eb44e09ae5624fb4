// The record's costs: bytes a day, one row (formatting, and the writer's
// Append with its write(2)), the flush to disk that follows a minute of
// rows, the share of that flush the caller pays (the hand-over to the flush
// thread), and reading a full day's file back as the writer does at start.
//
//   build/bench/bench_record
//   QUORVIN_BENCH_FOLDER=/mnt/usb build/bench/bench_record --benchmark_filter=Flush
//
// The files go to a temporary folder in QUORVIN_BENCH_FOLDER, else in the
// current folder (not /tmp, which may be a RAM disk): flushes must meet the
// disk the record would be on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "record/DayFile.h"
#include "record/RecordFormat.h"
#include "record/RecordWriter.h"

namespace {

using record::Row;
using record::SensorState;

QString Folder() {
  const QByteArray given = qgetenv("QUORVIN_BENCH_FOLDER");
  return (given.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(given)) +
         QStringLiteral("/record-bench-XXXXXX");
}

// A clock at one instant of a summer's day in Berlin, moved by hand.
class BenchClock : public record::WallClock {
 public:
  int64_t NowUtcMs() override { return utcMs; }
  int64_t SteadyMs() override { return steadyMs; }
  int OffsetSeconds(int64_t) override { return 7200; }
  int64_t utcMs = 1782900000000;  // 2026-07-01T10:00:00Z
  int64_t steadyMs = 0;
};

// The i-th refresh of a day as the simulated module gives it: readings with
// one decimal around 21 degrees, the set point and the module's limits.
Row Refresh(int i, int sensors) {
  Row row;
  row.utcMs = 1782856800000 + int64_t{i} * 2000;  // from local midnight
  row.offsetSeconds = 7200;
  row.kind = record::Kind::Refresh;
  for (int s = 0; s < sensors; ++s)
    row.sensors[s] = {SensorState::Reading, std::round(210 + 40 * std::sin(i / 900.0 + s)) / 10};
  row.setPoint = 20.0;
  row.lowLimit = -40.0;
  row.highLimit = 120.0;
  return row;
}

// A day at one row every 2 s: 43,200 refresh rows and the header.
QByteArray Day(int sensors) {
  QByteArray day = QByteArray(record::kHeader) + '\n';
  for (int i = 0; i < 43200; ++i) day += record::FormatRow(Refresh(i, sensors));
  return day;
}

void BytesADay(benchmark::State& state) {
  const int sensors = static_cast<int>(state.range(0));
  qsizetype bytes = 0;
  for (auto _ : state) bytes = Day(sensors).size();
  state.counters["sensors"] = sensors;
  state.counters["bytes_a_day"] = static_cast<double>(bytes);
  state.counters["MB_for_90_days"] = static_cast<double>(bytes) * 90 / 1e6;
}
BENCHMARK(BytesADay)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

void FormatRow(benchmark::State& state) {
  const Row row = Refresh(1234, 2);
  for (auto _ : state) benchmark::DoNotOptimize(record::FormatRow(row));
}
BENCHMARK(FormatRow);

struct Writer {
  Writer() : dir(Folder()) {
    writer = std::make_unique<record::RecordWriter>(
        record::WriterSettings{dir.path(), dir.filePath(QStringLiteral(".lock")),
                               record::kDefaultDaysKept, true},
        clock);
    writer->Start();
  }
  QTemporaryDir dir;
  BenchClock clock;
  std::unique_ptr<record::RecordWriter> writer;
};

// What the program's window thread pays for a row: stamping, formatting,
// the check that readers would take it, two stat(2) and one write(2).
void AppendRow(benchmark::State& state) {
  Writer w;
  const Row row = Refresh(1234, 2);
  for (auto _ : state) {
    w.writer->Append(row);
    ++w.clock.utcMs;
  }
  state.counters["file_MB"] = static_cast<double>(QFile(w.writer->CurrentFile()).size()) / 1e6;
}
BENCHMARK(AppendRow)->Unit(benchmark::kMicrosecond);

// The row that comes a minute after the last flush: the caller also hands a
// descriptor to the flush thread, and goes on without waiting for the disk.
void AppendRowThatQueuesAFlush(benchmark::State& state) {
  Writer w;
  const Row row = Refresh(1234, 2);
  for (auto _ : state) {
    w.clock.steadyMs += record::kFlushIntervalMs;
    w.writer->Append(row);
    state.PauseTiming();
    w.writer->WaitForFlushes(60000);
    state.ResumeTiming();
  }
}
BENCHMARK(AppendRowThatQueuesAFlush)->Unit(benchmark::kMicrosecond);

// The flush thread's work once a minute: fdatasync after 30 rows.
void FlushAMinuteOfRows(benchmark::State& state) {
  QTemporaryDir dir(Folder());
  record::AppendFile file;
  file.Open(dir.filePath(QStringLiteral("2026-07-01.csv")), true);
  file.Append(QByteArray(record::kHeader) + '\n');
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int n = 0; n < 30; ++n) file.Append(record::FormatRow(Refresh(i++, 2)));
    state.ResumeTiming();
    fdatasync(file.fd());
  }
}
BENCHMARK(FlushAMinuteOfRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// At start the writer reads today's file whole to know it is ours: the
// worst case is a full day's.
void CheckAFullDay(benchmark::State& state) {
  QTemporaryDir dir(Folder());
  const QString path = dir.filePath(QStringLiteral("2026-07-01.csv"));
  QFile out(path);
  out.open(QIODevice::WriteOnly);
  out.write(Day(2));
  out.close();
  for (auto _ : state) {
    const record::DayFileCheck check = record::CheckDayFile(path);
    if (check.verdict != record::DayFileCheck::Verdict::Ours) state.SkipWithError("not ours");
  }
}
BENCHMARK(CheckAFullDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
