/*
 * Keeps the last set point that reached each module, keyed by the module's serial under the
 * set_point group of an INI state file. Stored reads it back from the state file, or else from the
 * earlier settings. Restore puts that value into the window's box. OnSetPoint writes it after each
 * Set that reached the module.
 */
#include "app/SetPointMemory.h"

#include <QFileInfo>
#include <cmath>
#include <cstdio>

#include "app/MainWindow.h"
#include "app/SettingsFile.h"
#include "platform/Texts.h"

namespace {

constexpr char kGroup[] = "set_point";

}  // namespace

SetPointMemory::SetPointMemory(QString stateFile, const QSettings* earlier, const QString& serial)
    : stateFile_(std::move(stateFile)), earlier_(earlier), serial_(serial) {}

std::optional<double> SetPointMemory::Parse(const QVariant& value, const QString& where) const {
  bool ok = false;
  const double celsius = value.toString().toDouble(&ok);
  // A text such as "inf" or "nan" parses but is refused here.
  if (ok && std::isfinite(celsius)) return celsius;
  std::fprintf(stderr, "quorvin: %s/%s in %s is \"%s\", not a number; starting with 20.0\n", kGroup,
               qPrintable(serial_), qPrintable(where), qPrintable(value.toString()));
  return std::nullopt;
}

std::optional<double> SetPointMemory::Stored() const {
  const QString key = QLatin1String(kGroup) + u'/' + serial_;
  // A dangling link still counts as present, so it is checked for readability rather than passed
  // over.
  if (QFileInfo(stateFile_).exists() || QFileInfo(stateFile_).isSymLink()) {
    for (const app::UnreadableFile& bad : app::UnreadableFiles({stateFile_})) {
      std::fprintf(stderr, "quorvin: the state file %s %s; starting with 20.0\n",
                   qPrintable(bad.path), qPrintable(bad.why));
      return std::nullopt;
    }
    const QSettings state(stateFile_, QSettings::IniFormat);
    const QVariant value = state.value(key);
    // Only a key missing from the state file falls through to the earlier settings.
    if (value.isValid()) return Parse(value, stateFile_);
  }
  if (earlier_ == nullptr) return std::nullopt;
  const QVariant value = earlier_->value(key);
  if (!value.isValid()) return std::nullopt;
  return Parse(value, QStringLiteral("the settings"));
}

void SetPointMemory::Restore(MainWindow& window) const {
  // With nothing stored, the box keeps the text it already holds.
  if (const std::optional<double> celsius = Stored())
    window.setPointBox->setText(platform::FormatFixed1(*celsius));
}

void SetPointMemory::OnSetPoint(double celsius, bool reached, int64_t /*wallMs*/) {
  if (!reached) return;
  // The rest of the state file (other modules' set points) is kept as it
  // is; "." whatever the locale, as the file is read back in any.
  QString why;
  const bool written = app::SetIniValues(stateFile_, QLatin1String(kGroup),
                                         {{serial_, QString::number(celsius, 'f', 1)}}, &why);
  // Only the first of a run of failed writes is reported; after a successful write, the next
  // failure is reported again.
  if (!written && !failing_)
    std::fprintf(stderr, "quorvin: the set point cannot be kept in %s: %s\n",
                 qPrintable(stateFile_), qPrintable(why));
  failing_ = !written;
}
