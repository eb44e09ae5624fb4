// quorvin-status-feed: writes the status files as the program does, from
// the simulated module's values, so that the tests with the node exporter
// and Prometheus can run before and beside the program itself. It reads the
// module as the simulated driver library would answer it (QUORVIN_SIM:
// absent, other, silent, dual, silent2, open, temp=, tau=, unplug=, replug=)
// and writes at start, every 2 s, and at SIGTERM or SIGINT (the stop).
//   quorvin-status-feed [--status-folder DIR]
// Without the option the folder is the setting status/folder in
// ~/.config/quorvin/quorvin.conf (or /etc/xdg/quorvin/quorvin.conf), else
// quorvin/ in the user's data folder: where the program looks.
#include <signal.h>
#include <time.h>

#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/StatusFiles.h"
#include "d2xx/sim/Behaviour.h"
#include "d2xx/sim/Controller.h"

namespace {

constexpr int kRefreshMs = 2000;
constexpr double kSetPoint = 20.0;  // what the program sends at start

QString StatusFolder(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--status-folder") == 0) return QString::fromLocal8Bit(argv[i + 1]);
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quorvin"),
                           QStringLiteral("quorvin"));
  const QString set = settings.value(QStringLiteral("status/folder")).toString();
  if (!set.isEmpty()) return set;
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/quorvin");
}

uint64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// The bridge is pulled out from unplug= s after the open until replug= s
// after that (for good without replug=).
bool Unplugged(const sim::Behaviour& b, double s) {
  if (b.unplugAfterS < 0 || s < b.unplugAfterS) return false;
  return b.replugAfterS < 0 || s < b.unplugAfterS + b.replugAfterS;
}

// A reading as the module sends it: one decimal.
status::Sensor Reading(const sim::Controller& model, int sensor, uint64_t us) {
  return {status::SensorState::Reading, std::round(model.Temperature(sensor, us) * 10) / 10};
}

class Feed {
 public:
  Feed(const QString& folder, const sim::Behaviour& behaviour)
      : writer_(folder), behaviour_(behaviour), startUs_(MonotonicUs()), model_(behaviour, 0) {}

  void Start() {
    if (behaviour_.absent || behaviour_.otherSerial) {
      status_.module = status::ModuleState::Demo;
    } else if (behaviour_.silent) {
      status_.module = status::ModuleState::NotResponding;
      status::ApplyReading(status_, QDateTime::currentDateTime(), {{}});
    } else {
      status_.lowLimit = behaviour_.lowTenths / 10.0;
      status_.highLimit = behaviour_.highTenths / 10.0;
      status_.setPoint = kSetPoint;
      status_.module = status::ModuleState::Up;
      Refresh();
      return;
    }
    status_.time = QDateTime::currentDateTime();
    Write();
  }

  bool Reads() const {
    return status_.module == status::ModuleState::Up || status_.module == status::ModuleState::Lost;
  }

  void Refresh() {
    const uint64_t us = MonotonicUs() - startUs_;
    std::vector<status::Sensor> sensors;
    if (Unplugged(behaviour_, us / 1e6)) {
      sensors.assign(behaviour_.dual ? 2 : 1, {status::SensorState::NoReply, {}});
      status_.module = status::ModuleState::Lost;
    } else {
      sensors.push_back(behaviour_.sensor1Open ? status::Sensor{status::SensorState::Open, {}}
                                               : Reading(model_, 1, us));
      if (behaviour_.dual)
        sensors.push_back(behaviour_.silent2 ? status::Sensor{status::SensorState::NoReply, {}}
                                             : Reading(model_, 2, us));
      status_.module = status::ModuleState::Up;
    }
    status::ApplyReading(status_, QDateTime::currentDateTime(), std::move(sensors));
    Write();
  }

  void Stop() {
    status_.module = status::ModuleState::Stopped;
    status_.time = QDateTime::currentDateTime();
    Write();
  }

 private:
  // As the program does: a failure is said once, until a write succeeds.
  void Write() {
    if (writer_.Write(status_)) {
      failing_ = false;
    } else if (!failing_) {
      failing_ = true;
      std::fprintf(stderr, "quorvin-status-feed: %s\n", qPrintable(writer_.LastError()));
    }
  }

  status::StatusWriter writer_;
  const sim::Behaviour behaviour_;
  const uint64_t startUs_;
  const sim::Controller model_;
  status::Status status_;
  bool failing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, nullptr);

  const char* setting = std::getenv("QUORVIN_SIM");
  std::vector<std::string> warnings;
  const sim::Behaviour behaviour = sim::ParseBehaviour(setting ? setting : "", &warnings);
  for (const std::string& w : warnings)
    std::fprintf(stderr, "quorvin-status-feed: %s\n", w.c_str());

  Feed feed(StatusFolder(argc, argv), behaviour);
  feed.Start();
  uint64_t next = MonotonicUs() + kRefreshMs * 1000u;
  for (;;) {
    const uint64_t now = MonotonicUs();
    const uint64_t waitUs = !feed.Reads() ? 3600'000'000u : next > now ? next - now : 0;
    const timespec timeout{time_t(waitUs / 1000000u), long(waitUs % 1000000u) * 1000};
    const int signal = sigtimedwait(&stops, nullptr, &timeout);
    if (signal == SIGTERM || signal == SIGINT) break;
    if (signal < 0 && feed.Reads() && MonotonicUs() >= next) {
      feed.Refresh();
      next += kRefreshMs * 1000u;
    }
  }
  feed.Stop();
  return 0;
}
