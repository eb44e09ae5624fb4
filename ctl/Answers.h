// What quorvinctl prints of a server's answer: the status as indented
// JSON, one line an alarm or program, one line for what was done.
#ifndef QUORVIN_CTL_ANSWERS_H
#define QUORVIN_CTL_ANSWERS_H

#include <QString>
#include <cstdio>

#include "control/Protocol.h"

namespace ctl {

// `text` and a line end on `stream`, in the locale's encoding.
void Line(FILE* stream, const QString& text);

// Prints `answer`, a Done answer to `request`, on `out`.
void ShowAnswer(const control::Request& request, const control::Answer& answer, FILE* out);

}  // namespace ctl

#endif
