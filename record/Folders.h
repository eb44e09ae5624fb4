// The record's folders, and errno values as text for its messages.
#ifndef QUORVIN_RECORD_FOLDERS_H
#define QUORVIN_RECORD_FOLDERS_H

#include <sys/types.h>

#include <QString>

namespace record {

// Makes `folder` and every missing folder above it with `mode` (0700, the
// user's own, as the XDG base directories ask; 0750 where a group reads
// the record). An existing folder keeps its mode. True when it exists as a
// folder afterwards; otherwise false and `error` says why.
bool MakeFolder(const QString& folder, QString* error, mode_t mode = 0700);

// The text of an errno value, for messages.
QString ErrnoText(int error);

}  // namespace record

#endif
