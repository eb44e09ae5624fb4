// The alarms' settings as the file holds them: defaults, the system-wide
// file under the user's, and every bad value giving its default and one
// message naming its key.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>

#include "alarms/AlarmSettings.h"
#include "options/SettingsFile.h"

namespace alarms {
namespace {

// Fixture that writes each text into its own file in a temporary directory and reads the [alarms]
// group back through ReadAlarmSettings, so every check sees the parser's settings and messages
// exactly as a file would give them.
class SettingsTest : public testing::Test {
 protected:
  // The [alarms] group of a file holding `lines`.
  ParsedAlarmSettings Parse(const QByteArray& lines) {
    // A new file each time: QSettings keeps what it read of a path.
    const QString path = dir_.filePath(QStringLiteral("quorvin%1.conf").arg(++files_));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text goes under an "[alarms]" header, so each key in `lines` lands in that group; an
    // empty `lines` leaves a group with no keys.
    file.write("[alarms]\n" + lines);
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    return ReadAlarmSettings(settings);
  }
  // Holds every file a test writes; the directory and its files are removed when the fixture is
  // destroyed.
  QTemporaryDir dir_;
  // Counts the files, giving the names quorvin1.conf, quorvin2.conf and so on.
  int files_ = 0;
};

TEST_F(SettingsTest, NoSettingsMeansNoAlarms) {
  // An empty group is not an error: every field keeps its default, which leaves alarms off, and no
  // message is given.
  const ParsedAlarmSettings parsed = Parse("");
  EXPECT_FALSE(parsed.settings.enabled);
  EXPECT_EQ(parsed.settings, AlarmSettings{});
  EXPECT_TRUE(parsed.messages.isEmpty());
}

TEST_F(SettingsTest, WrittenSettingsReadBackUnchanged) {
  AlarmSettings s;
  s.enabled = true;
  s.deviation = false;
  s.bandC = 0.7;
  // 2700500 ms is 2700.5 s, so a key kept in seconds must carry the fraction and read back to the
  // exact millisecond count.
  s.reachMs = 2700500;
  s.limitHighC = 85.25;
  s.limitLowC = -12.5;
  s.holdMs = 0;
  s.deadbandC = 0.1;
  s.clearMs = 90000;
  s.lost = false;
  s.lostAfterMs = 45000;
  s.setNotReached = false;
  s.back = false;
  s.notify = false;
  s.repeatMs = 0;
  // Double quotes, a comma and a semicolon inside the command must all survive writing and
  // reading.
  s.command = QStringLiteral("notify-lab --to \"night, shift\" 'a;b'");
  s.commandTimeoutMs = 25000;
  // Written as the dialog's Apply writes them, over a file with a comment.
  const QString path = dir_.filePath("written.conf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The written values must replace this band_c=3 and must not lose the file's other lines.
  file.write("; mine\n[alarms]\nband_c=3\n");
  file.close();
  QString why;
  // On failure SetIniValues fills `why`, which is printed with the assertion.
  ASSERT_TRUE(options::SetIniValues(path, "alarms", AlarmSettingsValues(s), &why))
      << why.toStdString();
  QSettings in(path, QSettings::IniFormat);
  const ParsedAlarmSettings parsed = ReadAlarmSettings(in);
  EXPECT_EQ(parsed.settings, s);
  EXPECT_TRUE(parsed.messages.isEmpty()) << parsed.messages.join('\n').toStdString();
}

// Apply writes the keys whose values changed; band and deadband, and the
// two limits, go together, since each pair is checked together.
TEST_F(SettingsTest, AModulesGroupOverridesTheCommonKeysOneByOne) {
  const QString path = dir_.filePath(QStringLiteral("modules.conf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "[alarms]\nenabled=true\nband_c=1.5\nhold_s=30\n"
      "[module.bath]\nport=1-1.2\nband_c=3\nhold_s=nine\n"
      "[module.oven]\nband_c=0.5\n");
  file.close();
  QSettings settings(path, QSettings::IniFormat);
  // The caller stands in a group "record" the file lacks, yet module.bath's values are found
  // below, so reading does not depend on the caller's current group.
  settings.beginGroup(QStringLiteral("record"));
  const ParsedAlarmSettings bath = ReadAlarmSettings(settings, QStringLiteral("module.bath"));
  EXPECT_EQ(settings.group(), QStringLiteral("record"));  // the caller's group, as it was
  // The bath group has no enabled key, so the value comes from [alarms].
  EXPECT_TRUE(bath.settings.enabled);
  EXPECT_EQ(bath.settings.bandC, 3.0);
  // A bad value in the module's group is said naming that group, and the
  // default stands: never the common key's value in its place.
  EXPECT_EQ(bath.settings.holdMs, AlarmSettings().holdMs);
  ASSERT_EQ(bath.messages.size(), 1) << bath.messages.join(u'\n').toStdString();
  EXPECT_TRUE(bath.messages[0].startsWith(QStringLiteral("module.bath/hold_s:")));
  // The default module and the others read [alarms] alone.
  EXPECT_EQ(ReadAlarmSettings(settings).settings.bandC, 1.5);
  EXPECT_EQ(ReadAlarmSettings(settings, QStringLiteral("module.oven")).settings.bandC, 0.5);
}

TEST_F(SettingsTest, OnlyTheKeysThatChangedAreWritten) {
  const AlarmSettings before;
  const auto keys = [&](const std::function<void(AlarmSettings&)>& edit) {
    AlarmSettings after = before;
    edit(after);
    QStringList names;
    for (const auto& [key, value] : ChangedAlarmSettings(before, after)) names << key + '=' + value;
    return names.join(' ');
  };
  EXPECT_EQ(keys([](AlarmSettings&) {}), "");
  EXPECT_EQ(keys([](AlarmSettings& s) { s.enabled = true; }), "enabled=true");
  EXPECT_EQ(keys([](AlarmSettings& s) { s.command = "a; b"; }), "command=a; b");
  // The band's pair goes with it: here the deadband is written at its default 0.3.
  EXPECT_EQ(keys([](AlarmSettings& s) { s.bandC = 0.2; }), "band_c=0.2 deadband_c=0.3");
  EXPECT_EQ(keys([](AlarmSettings& s) { s.deadbandC = 0.1; }), "band_c=1 deadband_c=0.1");
  // A limit that is not set is written as an empty value.
  EXPECT_EQ(keys([](AlarmSettings& s) { s.limitLowC = 4; }), "limit_high_c= limit_low_c=4");
  EXPECT_EQ(keys([](AlarmSettings& s) {
              // 1500 ms is written as 1.5 s.
              s.holdMs = 1500;
              s.notify = false;
            }),
            "hold_s=1.5 notify=false");
}

TEST_F(SettingsTest, TheSystemWideFileUnderTheUsersAndDecimalPointsWhateverTheLocale) {
  // The German locale writes a decimal comma, so reading "2.5" and "1.5" correctly shows the
  // parser does not follow the locale.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Both scopes are pointed into the temporary directory, so the test reads and writes no real
  // settings files.
  QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir_.filePath("xdg"));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.filePath("home"));
  {
    // The system and user writers are destroyed at the closing brace, which writes their values to
    // disk before the reader below opens the files.
    QSettings system(QSettings::IniFormat, QSettings::SystemScope, "quorvin", "quorvin");
    system.setValue("alarms/enabled", "yes");
    system.setValue("alarms/band_c", "2.5");
    system.setValue("alarms/limit_high_c", "60");
    QSettings user(QSettings::IniFormat, QSettings::UserScope, "quorvin", "quorvin");
    user.setValue("alarms/band_c", "1.5");
    // The user's empty value hides the system's 60, leaving no high limit.
    user.setValue("alarms/limit_high_c", "");
  }
  // A user-scope reader falls back to the system file for keys the user file lacks, which is how
  // enabled=yes is found.
  QSettings file(QSettings::IniFormat, QSettings::UserScope, "quorvin", "quorvin");
  const ParsedAlarmSettings parsed = ReadAlarmSettings(file);
  // Reset straight after the read, so the German locale reaches only ReadAlarmSettings and not the
  // checks or later tests.
  QLocale::setDefault(QLocale::c());
  EXPECT_TRUE(parsed.settings.enabled);
  EXPECT_EQ(parsed.settings.bandC, 1.5);
  EXPECT_FALSE(parsed.settings.limitHighC.has_value());
  EXPECT_TRUE(parsed.messages.isEmpty()) << parsed.messages.join('\n').toStdString();
}

struct BadValue {
  const char* line;
  const char* key;  // the key the one message names
  // True when the field named by `key` fell back as the case expects.
  std::function<bool(const AlarmSettings&)> defaulted;
};

TEST_F(SettingsTest, EachBadValueGivesItsDefaultAndOneMessageNamingIt) {
  const AlarmSettings d;
  // When a deadband does not fit below its band, the default stands; if the default does not fit
  // either, these cases expect half the band: 0.2 gives 0.1, as 0.25 gives 0.125 below.
  const BadValue cases[] = {
      {"enabled=maybe", "alarms/enabled", [](const auto& s) { return !s.enabled; }},
      {"band_c=abc", "alarms/band_c", [&](const auto& s) { return s.bandC == d.bandC; }},
      {"band_c=0", "alarms/band_c", [&](const auto& s) { return s.bandC == d.bandC; }},
      {"band_c=\"1,5\"", "alarms/band_c", [&](const auto& s) { return s.bandC == d.bandC; }},
      {"band_c=nan", "alarms/band_c", [&](const auto& s) { return s.bandC == d.bandC; }},
      {"hold_s=-5", "alarms/hold_s", [&](const auto& s) { return s.holdMs == d.holdMs; }},
      {"lost_after_s=5", "alarms/lost_after_s",
       [&](const auto& s) { return s.lostAfterMs == d.lostAfterMs; }},
      {"reach_s=1e300", "alarms/reach_s", [&](const auto& s) { return s.reachMs == d.reachMs; }},
      {"repeat_s=10", "alarms/repeat_s", [&](const auto& s) { return s.repeatMs == d.repeatMs; }},
      {"command_timeout_s=0", "alarms/command_timeout_s",
       [&](const auto& s) { return s.commandTimeoutMs == d.commandTimeoutMs; }},
      {"limit_high_c=hot", "alarms/limit_high_c", [](const auto& s) { return !s.limitHighC; }},
      {"limit_low_c=-300", "alarms/limit_low_c", [](const auto& s) { return !s.limitLowC; }},
      {"deadband_c=1\nband_c=0.8", "alarms/deadband_c",
       [&](const auto& s) { return s.deadbandC == d.deadbandC && s.bandC == 0.8; }},
      {"deadband_c=0.5\nband_c=0.2", "alarms/deadband_c",
       [](const auto& s) { return s.deadbandC == 0.1; }},
      {"limit_low_c=50\nlimit_high_c=40", "alarms/limit_low_c",
       [](const auto& s) { return !s.limitLowC && s.limitHighC == 40.0; }},
      {"bandc=2", "alarms/bandc", [&](const auto& s) { return s == d; }},
  };
  // Each case is parsed from a new file, so one case's keys never reach the next.
  for (const BadValue& c : cases) {
    const ParsedAlarmSettings parsed = Parse(QByteArray(c.line) + "\n");
    // Exactly one message: a bad value must not also raise messages for other keys.
    ASSERT_EQ(parsed.messages.size(), 1)
        << c.line << ": " << parsed.messages.join('\n').toStdString();
    // The message starts with the group and key, as "alarms/band_c:".
    EXPECT_TRUE(parsed.messages[0].startsWith(QLatin1String(c.key) + ':'))
        << c.line << ": " << parsed.messages[0].toStdString();
    EXPECT_TRUE(c.defaulted(parsed.settings)) << c.line;
  }
}

TEST_F(SettingsTest, GoodValuesInEveryFormTheyMayTake) {
  const ParsedAlarmSettings parsed = Parse(
      "enabled=On\ndeviation=0\nband_c= 0.25 \nrepeat_s=0\nhold_s=2.5\nlimit_low_c=-40\n"
      "command=/usr/local/bin/page-lab\n");
  EXPECT_TRUE(parsed.messages.isEmpty()) << parsed.messages.join('\n').toStdString();
  EXPECT_TRUE(parsed.settings.enabled);
  EXPECT_FALSE(parsed.settings.deviation);
  EXPECT_EQ(parsed.settings.bandC, 0.25);
  EXPECT_EQ(parsed.settings.deadbandC, 0.125);  // the default 0.3 is not below 0.25
  EXPECT_EQ(parsed.settings.repeatMs, 0);
  // 2.5 s is read as 2500 ms.
  EXPECT_EQ(parsed.settings.holdMs, 2500);
  // -40 is accepted, while -300 above is refused.
  EXPECT_EQ(parsed.settings.limitLowC, -40.0);
  EXPECT_EQ(parsed.settings.command, QStringLiteral("/usr/local/bin/page-lab"));
}

}  // namespace
}  // namespace alarms
