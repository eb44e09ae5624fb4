#include "platform/Texts.h"

#include <QDateTime>
#include <QLocale>
#include <charconv>
#include <cstdlib>

namespace platform {

QChar LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.isEmpty() ? QChar(u'.') : point.at(0);
}

QString FormatFixed1(double value) {
  QString text = QString::asprintf("%3.1f", value);
  const QChar separator = LocaleDecimalSeparator();
  if (separator != u'.') text.replace(u'.', separator);
  return text;
}

QString NumberText(double value) {
  // std::to_chars ignores the locale and gives the shortest round trip;
  // 32 characters hold any double.
  char buffer[32];
  // -0 is 0 to every reader: never written with its sign.
  if (value == 0.0) value = 0.0;
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return QString();
  return QString::fromLatin1(buffer, end - buffer);
}

QString OffsetTimeText(int64_t utcMs, int offsetSeconds) {
  // Qt's ISO format leaves the offset out of a local time and writes a zero
  // offset as "Z", so the instant is shown at its fixed offset and the
  // offset written by hand.
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, offsetSeconds);
  const int minutes = std::abs(offsetSeconds) / 60;
  return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         (offsetSeconds < 0 ? u'-' : u'+') +
         QStringLiteral("%1:%2")
             .arg(minutes / 60, 2, 10, QChar(u'0'))
             .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString LocalTimeText(int64_t utcMs) {
  return OffsetTimeText(utcMs, QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc());
}

}  // namespace platform
