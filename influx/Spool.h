// The rows not yet written to the server, on disk: a folder of batches,
// one file each ("<sequence>.lp", line protocol), taken in the order they
// were made. A batch file is written whole under another name and renamed
// into place, so that a reader (this spool after a restart, or a person
// loading it by hand with curl) never finds half of one.
//
// The spool is bounded: when a new batch takes it past its cap, the oldest
// batches go first, and DroppedLines() counts their lines for the caller
// to say. A batch the server refused is moved into "set-aside/" (the newest
// kSetAsideKept are kept there) for a person to look at, and never sent
// again.
//
// Not thread-safe: one thread (the writer's) owns it.
#ifndef QUORVIN_INFLUX_SPOOL_H
#define QUORVIN_INFLUX_SPOOL_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

namespace influx {

inline constexpr int kSetAsideKept = 20;

class Spool {
 public:
  struct Batch {
    uint64_t sequence = 0;
    QByteArray lines;
  };

  // `capBytes`: the most the batches waiting may take on disk.
  Spool(QString folder, int64_t capBytes);

  // Makes the folder (mode 0700) and finds the batches a run before left.
  // False with `why` when it cannot be made or read.
  bool Open(QString* why);

  // Adds a batch after every other; then, while the spool is over its cap,
  // drops the oldest batches other than `keep` (the one being sent). False
  // with `why` when the file cannot be written: the batch is then lost, and
  // counted in DroppedLines.
  bool Add(const QByteArray& lines, std::optional<uint64_t> keep, QString* why);

  // The oldest batch, read from its file; none when the spool is empty. A
  // file that cannot be read is dropped (its lines counted) and the next
  // one tried.
  std::optional<Batch> Oldest();

  // The batch was written: its file goes.
  void Remove(uint64_t sequence);
  // The server refused the batch: it moves to set-aside/.
  void SetAside(uint64_t sequence);

  int64_t Bytes() const { return bytes_; }
  int64_t Lines() const { return lines_; }
  int Batches() const { return int(files_.size()); }
  // Lines dropped for the cap (or a file that could not be written or
  // read) since the last call.
  int64_t TakeDroppedLines();
  QString Folder() const { return folder_; }
  QString SetAsideFolder() const;

 private:
  struct Entry {
    int64_t bytes = 0;
    int64_t lines = 0;
  };
  QString PathOf(uint64_t sequence) const;
  void Forget(uint64_t sequence);

  QString folder_;
  int64_t capBytes_;
  QMap<uint64_t, Entry> files_;  // by sequence: oldest first
  uint64_t next_ = 1;
  int64_t bytes_ = 0;
  int64_t lines_ = 0;
  int64_t dropped_ = 0;
};

}  // namespace influx

#endif
