// A reading's state as the files name it: the controller's four states of
// a sensor's reading mapped once onto the one list of states the record and
// the status files write (record/SensorState.h).
#ifndef QUORVIN_OUTPUTS_READINGSTATE_H
#define QUORVIN_OUTPUTS_READINGSTATE_H

#include "controller/Events.h"
#include "record/SensorState.h"

namespace outputs {

// The state the files write for a reading in `state`. Never None: every
// reading reported has one of the four.
constexpr record::SensorState StateOfReading(controller::SensorReading::State state) {
  switch (state) {
    case controller::SensorReading::Reading:
      return record::SensorState::Reading;
    case controller::SensorReading::Held:
      return record::SensorState::Held;
    case controller::SensorReading::NoReply:
      return record::SensorState::NoReply;
    case controller::SensorReading::Open:
      return record::SensorState::Open;
  }
  // A value outside the enum: nothing came that can be trusted.
  return record::SensorState::NoReply;
}

}  // namespace outputs

#endif
