// Replacing a file that others read while it is replaced: the picture the
// web page shows.
#ifndef QUORVIN_APP_PICTUREFILE_H
#define QUORVIN_APP_PICTUREFILE_H

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `data` in one step: a reader finds the
// old file or the new one, never part of one. The new content goes to a
// hidden temporary file in the same folder, renamed over the old one; it
// keeps the old file's permissions, and a link at `path` stays a link to a
// replaced file. A file whose write bits are all clear counts as read-only,
// for root too. False when it cannot; the old file is then as it was and no
// temporary file is left. The folder is not created. Blocks for the write
// and the rename only.
bool ReplaceFile(const QString& path, const QByteArray& data);

#endif
