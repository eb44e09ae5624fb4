// Writes lines of InfluxDB's line protocol to a server over HTTP, on a
// thread of its own, so that whoever adds lines never waits for the
// network or the disk.
//
// Lines are gathered into batches (every kBatchIntervalMs, or sooner at
// kBatchLines lines); each batch goes into the spool on disk (influx/
// Spool.h) and is sent from there, the oldest first, one request at a
// time, so that the server gets the rows in the order they were made, with
// their own timestamps, and a batch leaves the spool only once the server
// took it. While the server is away (no answer, a 5xx, a request cut by
// the timeout, refused credentials) the batches wait and the writer tries
// again after 1 s, then twice as long each time up to a minute. A batch
// the server refuses as malformed (400) is set aside, never retried. Each
// of these is said once, not once per try, through Hooks::log.
//
// Stop sends what is still waiting, for at most the time it is given; what
// is still unsent stays in the spool for the next run.
//
// Threads: Add, State, TakeDroppedLines and Stop may be called from any
// one thread (the program's window thread); Hooks::log runs on the
// writer's thread.
#ifndef QUORVIN_INFLUX_WRITER_H
#define QUORVIN_INFLUX_WRITER_H

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>

#include "influx/Settings.h"

namespace influx {

inline constexpr int kBatchLines = 500;
inline constexpr int kBatchIntervalMs = 10000;
inline constexpr int kFirstRetryMs = 1000;
inline constexpr int kLastRetryMs = 60000;

// What the writer can say of itself, for the status files.
struct WriterState {
  enum class Link { Starting, Writing, Failing };
  Link link = Link::Starting;
  int64_t lastWrittenMs = 0;  // wall time the server last took a batch; 0: never
  int64_t lastBatchLines = 0;
  int64_t spoolBytes = 0;
  int64_t spoolLines = 0;  // waiting in the spool, the batch being sent among them
  int64_t linesWritten = 0;
  int64_t linesDropped = 0;  // for the spool's cap, since the start
  QString lastError;         // empty while writing
};

struct Secrets {
  QByteArray password;  // 1.x, with Settings::username
  QByteArray token;     // 2.x
};

class Writer {
 public:
  struct Hooks {
    std::function<void(const QString& line)> log;
  };
  // Nothing happens before Start. `spoolFolder` is this writer's alone.
  Writer(Settings settings, Secrets secrets, QString spoolFolder, Hooks hooks);
  // Stop(0) when not stopped.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Opens the spool (what a run before left is sent first) and starts the
  // thread. False with `why` when the spool cannot be had: nothing is
  // written then.
  bool Start(QString* why);

  // Lines, each with its line end, to go after every line added before.
  // Costs a lock and a copy; never waits for the network or the disk.
  void Add(const QByteArray& lines);

  // Sends the lines gathered so far as a batch now, without waiting for the
  // batch's interval.
  void Flush();

  // Puts what was gathered into the spool and sends what the spool holds,
  // waiting at most `timeoutMs` for the server; then ends the thread.
  // Whatever was not sent stays in the spool. Further calls do nothing.
  void Stop(int timeoutMs);

  WriterState State() const;
  // Lines dropped for the spool's cap since the last call.
  int64_t TakeDroppedLines();

  // The spool's folder, for a message.
  QString SpoolFolder() const;

 private:
  struct Shared;
  class Worker;
  class Thread;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Thread> thread_;
  Worker* worker_ = nullptr;  // lives on the thread, while it runs
  // Under Shared's mutex.
  bool stopped_ = false;
  bool flushAsked_ = false;
};

// Where the request for `settings` goes: ".../write?db=..." or
// ".../api/v2/write?org=...&bucket=...", precision ns.
QUrl WriteUrl(const Settings& settings);

}  // namespace influx

#endif
