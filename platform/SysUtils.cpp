#include "platform/SysUtils.h"

#include <QLocale>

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

}  // namespace platform
