// Where the record lives by default, for the program that writes it and the
// programs that read it.
#ifndef QUORVIN_RECORD_PATHS_H
#define QUORVIN_RECORD_PATHS_H

#include <QString>

namespace record {

// The user's data folder, where the window's picture goes too:
// $XDG_DATA_HOME, else ~/.local/share. Not created here.
QString DataFolder();
// Quorvin's own folder in it: DataFolder()/quorvin.
QString QuorvinFolder();
// The record's day files by default: QuorvinFolder()/record.
QString DefaultRecordFolder();
// The one-writer lock (platform/FileLock.h): QuorvinFolder()/.lock, the same
// whatever folder the record goes to, so that two copies of one user never
// both write.
QString DefaultLockPath();

}  // namespace record

#endif
