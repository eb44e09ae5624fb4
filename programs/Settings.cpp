/*
 * Reads resume_within_s from the [programs] group. When the value is not a whole number of seconds
 * from 1 to seven days, it keeps the default and adds a message quoting the rejected text.
 */
#include "programs/Settings.h"

namespace programs {

ParsedSettings ReadSettings(const QSettings& file) {
  constexpr qlonglong kMaxResumeWithinS = 7 * 24 * 3600;
  ParsedSettings read;
  const QVariant within = file.value(QStringLiteral("programs/resume_within_s"));
  // An absent key is no error: the default stays and no message is added.
  if (!within.isValid()) return read;
  bool ok = false;
  // Read through toString, so a value such as "3600" stored as text parses; "0", "-5" or "1h" fall
  // to the message.
  const qlonglong value = within.toString().toLongLong(&ok);
  if (ok && value > 0 && value <= kMaxResumeWithinS) {
    read.settings.resumeWithinS = value;
  } else {
    read.messages << QStringLiteral(
                         "[programs] resume_within_s: \"%1\" is no number of seconds from 1 to "
                         "%2; %3 is used")
                         .arg(within.toString())
                         .arg(kMaxResumeWithinS)
                         .arg(read.settings.resumeWithinS);
  }
  return read;
}

}  // namespace programs
