// Flushing the record's files to disk on a thread of its own, so that a
// slow disk (or a network share) never holds up the thread that writes the
// rows: that thread hands over a descriptor and goes on at once.
#ifndef QUORVIN_RECORD_FLUSHER_H
#define QUORVIN_RECORD_FLUSHER_H

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace record {

class Flusher {
 public:
  // Puts a file's data on disk: fdatasync(2) in the program; tests and
  // benchmarks count or time it. Returns 0, or -1 with errno set.
  using SyncFunction = std::function<int(int fd)>;

  struct Failure {
    int error = 0;  // errno
    QString file;
  };

  // Starts the thread. An empty `sync` means fdatasync.
  explicit Flusher(SyncFunction sync = {});
  // Finish(), waiting at most kFinishWaitMs.
  ~Flusher();
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Queues a flush of the data of the open file `fd` (named `file` for a
  // message). With `closeAfter`, the flusher owns `fd` from now on and
  // closes it when flushed; otherwise the caller keeps it open until the
  // flush is done (Wait), or passes a dup(2) of it. Never blocks on the disk.
  void Flush(int fd, const QString& file, bool closeAfter);
  // Queues an fsync(2) of a folder, so that a file made in it stays after a
  // power cut.
  void FlushFolder(const QString& folder);

  // Blocks until every queued flush is done, or `timeoutMs` has passed.
  // True when all are done.
  bool Wait(int timeoutMs);

  // The first flush that failed since the last call, if any.
  std::optional<Failure> TakeFailure();

  // Does what is queued, waiting at most `timeoutMs`, and ends the thread.
  // When the disk does not answer in time the thread is left to finish (or
  // to end with the process) on its own, and false is returned: a program
  // that stops never hangs on its record. Flush after Finish is ignored.
  bool Finish(int timeoutMs);

  static constexpr int kFinishWaitMs = 10000;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace record

#endif
