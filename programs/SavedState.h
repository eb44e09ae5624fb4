// A running program's state as it is saved for a restart: written whole
// (platform/AtomicFile.h) at each step change, each pause and resume, and
// every minute, removed when the program ends. A restart resumes from it
// only when the program's file is the same (its checksum), the save is not
// in the future and younger than the resume window on the wall clock.
//
// The file is JSON, one object:
//   {"version": 1, "program": NAME, "checksum": SHA-256 hex,
//    "steps": ["ramp to 37 °C at 1 °C/min", ...] (each step's plan),
//    "step": n (from 1), "done_ms": time counted in the step,
//    "elapsed_ms": time run in the step, "ramp_from_c": the ramp's start
//    (absent before it started), "band_reached": bool, "paused": bool,
//    "paused_why": why, "reach_pause": bool,
//    "abort": "hold" | "stop" | "set 20", "saved_ms": wall ms of the save}
// "paused" is a pause that waits for the operator's Resume (the operator's
// own, the guard's, a hold's band not reached, another asker's Set): a
// restart keeps it paused whatever the program's "resume" says. A pause for
// a lost module is not one: it goes on as "resume" says.
#ifndef QUORVIN_PROGRAMS_SAVEDSTATE_H
#define QUORVIN_PROGRAMS_SAVEDSTATE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "programs/Plan.h"

namespace programs {

struct SavedState {
  QString program;
  QString checksum;
  QStringList steps;
  int step = 1;
  int64_t doneMs = 0;
  int64_t elapsedMs = 0;
  std::optional<double> rampFromC;
  bool bandReached = false;
  bool paused = false;
  QString pausedWhy;        // the pause's reason, as the runner told it
  bool reachPause = false;  // the pause is a hold's band not reached in time
  Action abort;
  int64_t savedWallMs = 0;

  bool operator==(const SavedState&) const = default;
};

QByteArray StateToJson(const SavedState& state);
// None when `json` is not a state this version wrote.
std::optional<SavedState> StateFromJson(const QByteArray& json);

// Writes `state` to `path` whole; false with `why` when it cannot.
bool WriteState(const QString& path, const SavedState& state, QString* why);
// The state at `path`: none when there is no file; `unreadable` set when
// there is one that is not a state.
std::optional<SavedState> ReadState(const QString& path, bool* unreadable);

}  // namespace programs

#endif
