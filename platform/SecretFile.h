// A secret that a settings file names by its path (a password, an API
// token): the first line of that file. Qt Core only, so that the outputs
// that log in somewhere (MQTT, InfluxDB) read it alike.
#ifndef QUORVIN_PLATFORM_SECRETFILE_H
#define QUORVIN_PLATFORM_SECRETFILE_H

#include <QByteArray>
#include <QString>

namespace platform {

// The first line of `path` without its line end. False with `why` (a
// sentence naming the file as `what`, "the password file /etc/x") when it
// cannot be read or that line is empty.
bool ReadSecretLine(const QString& path, const QString& what, QByteArray* secret, QString* why);

}  // namespace platform

#endif
