// Replacing a file that other programs read while it is replaced (the
// window's picture, the status files, a viewer's exports), without ever
// writing through a link that someone else planted at its name.
#ifndef QUORVIN_PLATFORM_ATOMICFILE_H
#define QUORVIN_PLATFORM_ATOMICFILE_H

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>

namespace platform {

// The permissions of a file made for the first time (one that exists keeps
// its own).
enum class NewFileMode {
  Umask,          // as any new file: 0666 less the umask
  ReadableByAll,  // the same, plus read for everybody whatever the umask,
                  // for a file another user's service reads
};

// Replaces the file at `path` with what `write` puts into the device it is
// given, in one step: a reader finds the old file or the new one, never part
// of one. The new content goes to a hidden temporary file in the folder of
// the file it replaces and is renamed over it; it keeps the old file's
// permissions. A missing file is made (the folder is not).
//
// Links at the file's name are followed, and it is the file they lead to
// that is replaced, only when each link of the chain is owned by the user
// the program runs as (its effective user) or by root; the chain is at most
// 40 links long. A link owned by anybody else is not followed, and nothing
// is written, not even a temporary file beside its target. A link in a
// folder of `path` is followed as the kernel's protected links rule does
// whatever the kernel is set to: in a folder that everybody may write and
// that has the sticky bit, only a link owned by this user or by the
// folder's owner. Every link is read from the descriptor that was checked,
// and the file is made and renamed relative to the descriptor of its
// folder, so a link swapped in between the check and the write is never
// followed: at worst the rename replaces the swapped-in link itself.
//
// A file whose write bits are all clear counts as read-only, for root too.
// Returns false when the file could not be replaced: the old file is then
// as it was, no temporary file is left, and `why` (when given) gets one
// line saying why ("it is read-only", "the link ... is owned by ...",
// the system's text of the error). `write` returning false, or the
// device's error, fails it too. Blocks for the write and the rename only
// (no fsync). May be called from any thread.
bool ReplaceFile(const QString& path, const std::function<bool(QIODevice& out)>& write,
                 QString* why = nullptr, NewFileMode mode = NewFileMode::Umask);

// The same with `data` as the whole content.
bool ReplaceFile(const QString& path, const QByteArray& data, QString* why = nullptr,
                 NewFileMode mode = NewFileMode::Umask);

// Reads the file at `path` whole into `data`, following links by the rule
// ReplaceFile follows them (a link at its name only when owned by this
// program's user or root), so that a link planted among files another user
// may see quoted never leads to a file of the program's user. Only a
// regular file is read (a FIFO or a device is refused, never waited on).
// False when it cannot be read or holds more than `maxBytes`; `why` (when
// given) then says why in one line. Blocks for the read only.
bool ReadFile(const QString& path, qint64 maxBytes, QByteArray& data, QString* why = nullptr);

}  // namespace platform

#endif
