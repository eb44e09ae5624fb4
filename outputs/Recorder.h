// The record's rows, from what the controller reports: one row for each
// reading of the module (kind start for the start-up's, refresh, set for
// the Set command's), one for each set point sent, one at the program's
// start and one at its stop, and rows of their own for demo mode and a
// module that does not answer. The module lost and back mark the row of
// the reading that showed it (or the next row, for a set point that could
// not be written). Each alarm's raise, clear and acknowledgement is a row
// of its own at the event's time, with the settings as they stand and no
// sensor cells; it leaves the reading in progress and a waiting lost or
// back to the reading's row. Everything runs on the window thread; the
// writer never waits for the disk (record/RecordWriter.h).
#ifndef QUORVIN_OUTPUTS_RECORDER_H
#define QUORVIN_OUTPUTS_RECORDER_H

#include <QString>

#include "alarms/AlarmTypes.h"
#include "controller/Events.h"
#include "platform/MessageLoop.h"
#include "record/RecordFormat.h"
#include "record/RecordWriter.h"

namespace outputs {

// The record's wall and steady time, read from the program's message loop,
// so that the tests drive them like every other wait.
class LoopWallClock : public record::WallClock {
 public:
  explicit LoopWallClock(platform::MessageLoop& loop) : loop_(loop), steady_(loop) {}
  int64_t NowUtcMs() override { return loop_.WallTimeMs(); }
  int64_t SteadyMs() override { return steady_.SteadyMs(); }

 private:
  platform::MessageLoop& loop_;
  platform::SteadyClock steady_;
};

class Recorder : public controller::ControllerListener, public alarms::AlarmListener {
 public:
  // The writer must outlive the recorder.
  explicit Recorder(record::RecordWriter& writer);

  // The start row; call once the writer has started.
  void Started();

  void OnReading(const controller::SensorReading& reading) override;
  void OnReadingsEnd(controller::ReadingPurpose purpose, int64_t wallMs) override;
  void OnLimits(const controller::ModuleLimits& limits, int64_t wallMs) override;
  void OnSetPoint(double celsius, bool written, int64_t wallMs,
                  const controller::SetAsker& asker) override;
  void OnModuleLost(int64_t wallMs) override;
  void OnModuleBack(int64_t wallMs) override;
  void OnDemoMode(int64_t wallMs) override;
  void OnNotResponding(int64_t wallMs) override;
  void OnStopped(int64_t wallMs) override;

  // One alarm row, stamped with the event's time.
  void OnAlarmEvent(const alarms::AlarmEvent& event) override;

  // A program row now (record/RecordFormat.h): its `event` word, the
  // program and step, `text` in the note column, and who asked for it
  // (`source`: "window", "quorvinctl:USER", ...; empty for what the
  // program itself decided).
  void ProgramRow(const QString& event, const QString& program, std::optional<int> step,
                  const QString& text, const QString& source = {});
  // A row of kind `kind` (a word of an output of the program's own, such
  // as "influx") now, with its `event` word and `text` in the note column,
  // and the settings as they stand.
  void OutputRow(const QString& kind, const QString& event, const QString& text);
  // A note row now with `text` and its `source` (the window,
  // "quorvinctl:USER"), unless record::NoteRefusal refuses the text: then
  // nothing is written and the refusal is returned. Returns "" when the
  // row went to the writer; `written`, when given, gets the note as a
  // reader will read it back.
  QString Note(const QString& text, const QString& source, QString* written = nullptr);

 private:
  // The set point and the module's limits as last reported, into `row`.
  void Settings(record::Row& row) const;
  // A row of `kind` with the module's settings as they stand, the sensors
  // read since the last row, and the event waiting (or `event`).
  void Write(record::Kind kind, QString event = QString(), QString source = QString());
  // The source of a Set's rows: the window's when its asker names none.
  static QString SourceOf(const controller::SetAsker& asker);

  record::RecordWriter& writer_;
  record::Row readings_;  // the sensors of the reading in progress
  QString pendingEvent_;  // lost or back, for the next row
  std::optional<double> setPoint_;
  std::optional<controller::ModuleLimits> limits_;  // none until both have been read
  // Who asked for the set point last sent: the Set command's reading after
  // it is written with the same source and program.
  controller::SetAsker asker_;
  bool startUpSend_ = false;  // the next set point is the start-up's
};

}  // namespace outputs

#endif
