#include "app/SetPointMemory.h"

#include <cmath>
#include <cstdio>

#include "app/MainWindow.h"
#include "platform/SysUtils.h"

SetPointMemory::SetPointMemory(QSettings& settings, const QString& serial)
    : settings_(settings), serial_(serial) {}

QString SetPointMemory::Key() const {
  return QStringLiteral("set_point/") + serial_;
}

std::optional<double> SetPointMemory::Stored() const {
  const QVariant value = settings_.value(Key());
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  const double celsius = value.toString().toDouble(&ok);
  if (ok && std::isfinite(celsius)) return celsius;
  std::fprintf(stderr, "quorvin: the setting %s is \"%s\", not a number; starting with 20.0\n",
               qPrintable(Key()), qPrintable(value.toString()));
  return std::nullopt;
}

void SetPointMemory::Restore(MainWindow& window) const {
  if (const std::optional<double> celsius = Stored())
    window.setPointBox->setText(platform::FormatFixed1(*celsius));
}

void SetPointMemory::OnSetPoint(double celsius, bool reached, int64_t /*wallMs*/) {
  if (!reached) return;
  // "." whatever the locale: the file is read back in any.
  settings_.setValue(Key(), QString::number(celsius, 'f', 1));
  settings_.sync();
}
