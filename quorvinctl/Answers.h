// What quorvinctl prints of a server's answer: the status as indented
// JSON, one line an alarm or program, one line for what was done.
#ifndef QUORVIN_QUORVINCTL_ANSWERS_H
#define QUORVIN_QUORVINCTL_ANSWERS_H

#include <QJsonObject>
#include <QString>
#include <cstdio>

#include "controlsocket/Protocol.h"

namespace quorvinctl {

// `text` and a line end on `stream`, in the locale's encoding.
void Line(FILE* stream, const QString& text);

// One line for a person of a status object (status.json's): its time, the
// module, each sensor, the set point, the program, the alarms.
QString StatusLine(const QJsonObject& status);

// Prints `answer`, a Done answer to `request`, on `out`.
void ShowAnswer(const controlsocket::Request& request, const controlsocket::Answer& answer,
                FILE* out);

}  // namespace quorvinctl

#endif
