// What the InfluxDB feed costs the window thread for each row of the
// record: the row as points, and handing them to the writer (a lock and a
// copy; the network and the disk are the writer's thread's).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "influx/RecordPoints.h"
#include "influx/Writer.h"

namespace {

record::Row Reading(int64_t ms) {
  record::Row row;
  row.utcMs = ms;
  row.kind = record::Kind::Refresh;
  row.sensors[0] = {record::SensorState::Reading, 21.5 + double(ms % 7) / 10};
  row.sensors[1] = {record::SensorState::Reading, 20.25};
  row.setPoint = 20;
  row.lowLimit = -40;
  row.highLimit = 120;
  return row;
}

influx::PointStyle Style() {
  return {QStringLiteral("quorvin"), {{"host", "pc12"}, {"module", "default"}, {"room", "B12"}}};
}

void BM_RowAsPoints(benchmark::State& state) {
  influx::RecordPoints points(Style());
  int64_t ms = 1780000000000;
  size_t bytes = 0;
  for (auto _ : state) bytes += size_t(points.Lines(Reading(ms += 2000)).size());
  state.counters["bytes_per_row"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_RowAsPoints);

// The writer's side of a row: its lines added, the batch going to the
// spool and to a server that is not there (nothing listens on the port).
void BM_RowIntoTheWriter(benchmark::State& state) {
  QTemporaryDir dir;
  influx::Settings settings;
  settings.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
  influx::Writer writer(settings, {}, dir.filePath("spool"), {});
  QString why;
  writer.Start(&why);
  influx::RecordPoints points(Style());
  int64_t ms = 1780000000000;
  for (auto _ : state) {
    state.PauseTiming();
    const QByteArray lines = points.Lines(Reading(ms += 2000));
    state.ResumeTiming();
    writer.Add(lines);
  }
  writer.Stop(0);
}
BENCHMARK(BM_RowIntoTheWriter);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
