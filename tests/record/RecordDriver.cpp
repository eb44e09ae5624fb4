// A stand-in for the program while it does not write the record itself: it
// writes rows through the record's writer on a fixed schedule, in the
// program's default place ($XDG_DATA_HOME/quorvin/record) under the
// program's lock, until SIGTERM or SIGINT (a stop row, then Stop) or a
// SIGKILL (nothing more). For scripts/measure-record.sh.
//
//   record_driver [--period-ms N]      a refresh row every N ms (2000)
#include <signal.h>
#include <time.h>

#include <QString>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "record/Paths.h"
#include "record/RecordWriter.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnStop(int) {
  gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  long periodMs = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--period-ms") == 0) periodMs = std::atol(argv[++i]);
  if (periodMs <= 0) return 2;
  struct sigaction action = {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  record::SystemWallClock clock;
  record::RecordWriter writer(
      {record::DefaultRecordFolder(), record::DefaultLockPath(), record::kDefaultDaysKept, true},
      clock);
  writer.Start();
  record::Row start;
  start.kind = record::Kind::Start;
  writer.Append(start);

  struct timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  for (long n = 0; !gStop; ++n) {
    due.tv_nsec += (periodMs % 1000) * 1000000;
    due.tv_sec += periodMs / 1000 + due.tv_nsec / 1000000000;
    due.tv_nsec %= 1000000000;
    while (!gStop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
    if (gStop) break;
    record::Row row;
    row.kind = record::Kind::Refresh;
    row.sensors[0] = {record::SensorState::Reading, std::round(210 + 40 * std::sin(n / 30.0)) / 10};
    row.sensors[1] = {record::SensorState::Reading, std::round(200 + 10 * std::cos(n / 20.0)) / 10};
    row.setPoint = 20.0;
    row.lowLimit = -40.0;
    row.highLimit = 120.0;
    writer.Append(row);
  }
  record::Row stop;
  stop.kind = record::Kind::Stop;
  writer.Append(stop);
  writer.Stop();
  return 0;
}
