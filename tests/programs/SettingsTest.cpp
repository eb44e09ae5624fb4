// The [programs] group of the settings files: a usable value is taken, any
// other is said, naming the key, and the default is used in its place.
#include "programs/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

TEST(ProgramSettings, ResumeWithinTakesSecondsFromOneToAWeek) {
  const struct {
    const char* line;  // of [programs]; empty: no key at all
    int64_t used;
    bool said;
  } cases[] = {
      {"", 900, false},
      {"resume_within_s = 3600", 3600, false},
      {"resume_within_s = 604800", 604800, false},
      {"resume_within_s = 604801", 900, true},
      {"resume_within_s = 0", 900, true},
      {"resume_within_s = -5", 900, true},
      {"resume_within_s = 1h", 900, true},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quorvin.conf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("[programs]\n") + c.line + "\n");
    file.close();
    const QSettings settings(path, QSettings::IniFormat);
    const programs::ParsedSettings read = programs::ReadSettings(settings);
    EXPECT_EQ(read.settings.resumeWithinS, c.used) << c.line;
    ASSERT_EQ(read.messages.size(), c.said ? 1 : 0) << c.line;
    if (c.said) {
      EXPECT_TRUE(read.messages[0].startsWith(QStringLiteral("[programs] resume_within_s: ")))
          << read.messages[0].toStdString();
    }
  }
}

}  // namespace
