/*
 * Keeps one module's set point under set_point/<serial>. Stored() looks in the state file first
 * and falls back to the earlier settings only when the state file is absent or has no value for
 * the module. OnSetPoint() writes each set point that went out whole back to the state file. Both
 * sources pass through Parse, so text that is not a finite number is reported on standard error
 * and read as none.
 */
#include "outputs/SetPointMemory.h"

#include <QFileInfo>
#include <cmath>
#include <cstdio>

#include "options/SettingsFile.h"
#include "platform/Texts.h"

namespace outputs {

namespace {

constexpr char kGroup[] = "set_point";

}  // namespace

SetPointMemory::SetPointMemory(QString stateFile, const QSettings* earlier, const QString& serial)
    : stateFile_(std::move(stateFile)), earlier_(earlier), serial_(serial) {}

std::optional<double> SetPointMemory::Parse(const QVariant& value, const QString& where) const {
  bool ok = false;
  // A value that converts but is not finite is refused just like text that does not convert, since
  // a set point of infinity could never be sent.
  const double celsius = value.toString().toDouble(&ok);
  if (ok && std::isfinite(celsius)) return celsius;
  std::fprintf(stderr, "quorvin: %s/%s in %s is \"%s\", not a number; starting with 20.0\n", kGroup,
               qPrintable(serial_), qPrintable(where), qPrintable(value.toString()));
  return std::nullopt;
}

std::optional<double> SetPointMemory::Stored() const {
  const QString key = QLatin1String(kGroup) + u'/' + serial_;
  // isSymLink is checked as well because exists() is false for a link whose target is missing;
  // such a link still goes through UnreadableFiles instead of falling back to the earlier
  // settings.
  if (QFileInfo(stateFile_).exists() || QFileInfo(stateFile_).isSymLink()) {
    // The loop returns at its first entry, so an unreadable state file gives none without
    // consulting the earlier settings.
    for (const options::UnreadableFile& bad : options::UnreadableFiles({stateFile_})) {
      std::fprintf(stderr, "quorvin: the state file %s %s; starting with 20.0\n",
                   qPrintable(bad.path), qPrintable(bad.why));
      return std::nullopt;
    }
    // Read as it is now: this program replaces it at every Set.
    if (const std::optional<QString> value =
            options::FreshIniValue(stateFile_, QLatin1String(kGroup), serial_))
      return Parse(*value, stateFile_);
  }
  if (earlier_ == nullptr) return std::nullopt;
  const QVariant value = earlier_->value(key);
  if (!value.isValid()) return std::nullopt;
  return Parse(value, QStringLiteral("the settings"));
}

void SetPointMemory::OnSetPoint(double celsius, bool written, int64_t /*wallMs*/,
                                const controller::SetAsker&) {
  // A set point that was not written whole is not kept, so the last whole one stays stored.
  if (!written) return;
  // The rest of the state file (other modules' set points) is kept as it
  // is; "." whatever the locale, as the file is read back in any.
  QString why;
  // One decimal is kept; for example 80.04 is stored as "80.0".
  const bool saved = options::SetIniValues(stateFile_, QLatin1String(kGroup),
                                           {{serial_, QString::number(celsius, 'f', 1)}}, &why);
  // failing_ lets only the first of a run of failed writes print; a successful write clears it, so
  // the next failure prints again.
  if (!saved && !failing_)
    std::fprintf(stderr, "quorvin: the set point cannot be kept in %s: %s\n",
                 qPrintable(stateFile_), qPrintable(why));
  failing_ = !saved;
}

}  // namespace outputs
