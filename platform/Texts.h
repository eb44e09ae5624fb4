// Numbers and instants as text, one way each for the whole program: the
// window's fixed-point readings in the user's locale, and the shortest
// round-trip numbers and ISO 8601 times with their UTC offset that the
// files other programs read (the record, the status files, the alarm
// command's environment) share. Qt Core only, so that the record and the
// alarms may use it without the rest of the platform. May be called from
// any thread; none of it fails.
#ifndef QUORVIN_PLATFORM_TEXTS_H
#define QUORVIN_PLATFORM_TEXTS_H

#include <QChar>
#include <QString>
#include <cstdint>

namespace platform {

// A number as "%3.1f" shows it (fixed point, one decimal, at least three
// characters), with the decimal separator of the user's locale.
QString FormatFixed1(double value);

// The decimal separator of the user's locale.
QChar LocaleDecimalSeparator();

// A number for a file: "." as the decimal point whatever the locale, the
// shortest text that reads back as the same double ("20", "23.4", "1e-07"),
// 0 as "0" whatever its sign;
// a value that is not finite as std::to_chars writes it ("inf", "nan"):
// callers that must not write one leave it out first.
QString NumberText(double value);

// The instant `utcMs` (milliseconds since the Unix epoch) at the UTC offset
// `offsetSeconds`, ISO 8601 with milliseconds and the offset always written
// as +hh:mm or -hh:mm (never "Z"): "2026-10-25T02:30:00.000+01:00".
QString OffsetTimeText(int64_t utcMs, int offsetSeconds);
// The same at this machine's local UTC offset at that instant.
QString LocalTimeText(int64_t utcMs);

}  // namespace platform

#endif
