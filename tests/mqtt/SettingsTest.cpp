// The [mqtt] settings as a file gives them: defaults per host and module, a
// module's group overriding key by key, every bad value said once naming
// its key, and allow_set refused without TLS and credentials.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "mqtt/Settings.h"

namespace {

// Fixture that writes each test's INI text to a fresh file in a temporary folder and reads it back
// through mqtt::ReadSettings, so every case goes through QSettings' real INI parsing rather than
// through values set in code.
class MqttSettingsTest : public ::testing::Test {
 protected:
  // Returns what ReadSettings makes of `ini`. An empty moduleGroup reads only [mqtt]. The host
  // name is fixed, so the expected default prefix "quorvin/lab-pc.example/<module>" can be written
  // out in full.
  mqtt::ParsedSettings Read(const QByteArray& ini, const QString& moduleGroup = {},
                            const QString& module = QStringLiteral("default")) {
    const QString path = dir_.filePath(QStringLiteral("quorvin.conf"));
    QFile file(path);
    // Truncate matters when one test calls Read more than once: a shorter second INI must not keep
    // the tail of the first.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ini);
    // Closed before QSettings opens the same path, so the whole text is on disk when it is parsed.
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    return mqtt::ReadSettings(settings, moduleGroup, QStringLiteral("lab-pc.example"), module);
  }
  // Every Read in a test reuses one file name inside this folder, and the folder goes with the
  // fixture.
  QTemporaryDir dir_;
};

TEST_F(MqttSettingsTest, DefaultsAreOffAndUniquePerHostAndModule) {
  const mqtt::ParsedSettings none = Read("");
  EXPECT_TRUE(none.messages.isEmpty());
  EXPECT_FALSE(none.settings.enabled);
  EXPECT_EQ(none.settings.port, 1883);
  EXPECT_EQ(none.settings.qos, 1);
  EXPECT_FALSE(none.settings.discovery);
  EXPECT_EQ(none.settings.discoveryPrefix, QStringLiteral("homeassistant"));
  EXPECT_FALSE(none.settings.allowSet);
  EXPECT_EQ(none.settings.prefix, QStringLiteral("quorvin/lab-pc.example/default"));
  const mqtt::ParsedSettings bath = Read("", QStringLiteral("module.bath"), QStringLiteral("bath"));
  EXPECT_EQ(bath.settings.prefix, QStringLiteral("quorvin/lab-pc.example/bath"));
  // Two modules on one host must get different client ids, because an MQTT broker drops the older
  // connection when a second one uses the same id.
  EXPECT_NE(bath.settings.clientId, none.settings.clientId);
  // TLS moves the default port.
  EXPECT_EQ(Read("[mqtt]\nca_file=/etc/ssl/ca.pem\n").settings.port, 8883);
}

// port=1-1.2 is a key of the module's own and must draw no message. mqtt_qos and mqtt_prefix
// override [mqtt]'s qos=2 and the default prefix, while enabled and host still come from [mqtt].
// The trailing slash of "site/bath/" is dropped.
TEST_F(MqttSettingsTest, AModulesGroupOverridesKeyByKey) {
  const mqtt::ParsedSettings read = Read(
      "[mqtt]\nenabled=true\nhost=broker.lab\nqos=2\n"
      "[module.bath]\nport=1-1.2\nmqtt_qos=0\nmqtt_prefix=site/bath/\n",
      QStringLiteral("module.bath"), QStringLiteral("bath"));
  // Joining the messages puts every unexpected one in the failure output.
  EXPECT_TRUE(read.messages.isEmpty()) << read.messages.join(u'\n').toStdString();
  EXPECT_TRUE(read.settings.enabled);
  EXPECT_EQ(read.settings.host, QStringLiteral("broker.lab"));
  EXPECT_EQ(read.settings.qos, 0);
  EXPECT_EQ(read.settings.prefix, QStringLiteral("site/bath"));
}

// Each case holds one bad line. Exactly one message must result, beginning with the key path and
// the fallback. The settings must still have allowSet off, qos 1 and a prefix ValidPrefix accepts.
// The last case has TLS and a username but no password_file and is still refused, with a message
// that begins the same way.
TEST_F(MqttSettingsTest, EachBadValueIsSaidOnceNamingItsKeyAndItsDefaultUsed) {
  struct Case {
    const char* ini;
    const char* said;
  } cases[] = {
      {"[mqtt]\nport=99999\n",
       "mqtt/port: \"99999\" is not a whole number from 1 to 65535; using 1883"},
      {"[mqtt]\nqos=3\n", "mqtt/qos: \"3\" is not a whole number from 0 to 2; using 1"},
      {"[mqtt]\nenabled=maybe\n", "mqtt/enabled: \"maybe\" is not true or false; using false"},
      {"[mqtt]\nprefix=a/+/b\n", "mqtt/prefix: \"a/+/b\" is not a topic"},
      {"[mqtt]\nprefix=a//b\n", "mqtt/prefix: \"a//b\" is not a topic"},
      {"[mqtt]\ndiscovery_prefix=#\n", "mqtt/discovery_prefix: \"#\" is not a topic"},
      {"[mqtt]\nhost=\n", "mqtt/host: is empty; using localhost"},
      {"[mqtt]\nca_file=/ca\ncert_file=/c\n", "mqtt/cert_file: needs both cert_file and key_file"},
      {"[mqtt]\npassword_file=/p\n", "mqtt/password_file: needs a username"},
      {"[mqtt]\npassword=secret\n", "mqtt/password: not a setting of MQTT; ignored"},
      {"[mqtt]\nallow_set=true\n", "mqtt/allow_set: remote set points need TLS"},
      {"[mqtt]\nallow_set=true\nca_file=/ca\nusername=q\n",
       "mqtt/allow_set: remote set points need TLS"},
  };
  for (const Case& c : cases) {
    const mqtt::ParsedSettings read = Read(c.ini);
    // An ASSERT inside the loop ends the whole test at the first case with a wrong count, after
    // printing that case's INI and its messages.
    ASSERT_EQ(read.messages.size(), 1) << c.ini << read.messages.join(u'\n').toStdString();
    // startsWith lets a message go on past the checked text.
    EXPECT_TRUE(read.messages[0].startsWith(QString::fromUtf8(c.said)))
        << read.messages[0].toStdString();
    EXPECT_FALSE(read.settings.allowSet);
    EXPECT_EQ(read.settings.qos, 1);
    // This holds even for the cases whose own prefix value was rejected.
    EXPECT_TRUE(mqtt::ValidPrefix(read.settings.prefix));
  }
  // A module's bad value names the module's key.
  const mqtt::ParsedSettings module =
      Read("[module.bath]\nmqtt_port=x\n", QStringLiteral("module.bath"), QStringLiteral("bath"));
  ASSERT_EQ(module.messages.size(), 1);
  // The message names the module group and its mqtt_ key, not mqtt/port.
  EXPECT_TRUE(module.messages[0].startsWith(QStringLiteral("module.bath/mqtt_port: \"x\"")));
  // A misspelt key of the module's is said; its own keys and the alarms' are not.
  const mqtt::ParsedSettings misspelt = Read("[module.bath]\nport=1-1.2\nband_c=2\nmqtt_hots=x\n",
                                             QStringLiteral("module.bath"), QStringLiteral("bath"));
  // Comparing the whole list proves there is no message for port or band_c.
  EXPECT_EQ(misspelt.messages,
            QStringList{QStringLiteral("module.bath/mqtt_hots: not a setting of MQTT; ignored")});
}

// A CA file, a username and a password_file together let allow_set=true stand with no message.
TEST_F(MqttSettingsTest, AllowSetStandsWithTlsAndCredentials) {
  const mqtt::ParsedSettings read =
      Read("[mqtt]\nallow_set=true\nca_file=/ca\nusername=q\npassword_file=/p\n");
  EXPECT_TRUE(read.messages.isEmpty());
  EXPECT_TRUE(read.settings.allowSet);
}

// Files under the home folder are written as the record's folder may be.
TEST_F(MqttSettingsTest, FilesUnderTheHomeFolderMayStartWithATilde) {
  // cert_file and key_file come as a pair, since one alone draws a message. key_file has no tilde,
  // to show that a plain path is kept as written.
  const mqtt::ParsedSettings read = Read(
      "[mqtt]\nca_file=~/ca.pem\ncert_file=~/me.pem\nkey_file=/k\nusername=q\n"
      "password_file=~/.config/quorvin/mqtt-password\n");
  EXPECT_TRUE(read.messages.isEmpty()) << read.messages.join(u'\n').toStdString();
  // The expected paths are built from QDir::homePath(), so the test holds whatever HOME is when it
  // runs.
  const QString home = QDir::homePath();
  EXPECT_EQ(read.settings.caFile, home + QStringLiteral("/ca.pem"));
  EXPECT_EQ(read.settings.certFile, home + QStringLiteral("/me.pem"));
  EXPECT_EQ(read.settings.keyFile, QStringLiteral("/k"));
  EXPECT_EQ(read.settings.passwordFile, home + QStringLiteral("/.config/quorvin/mqtt-password"));
}

// ReadPassword first fails on a file that does not exist yet, giving a reason that names the path.
// On a two-line file with CRLF endings it must return only the first line, with both "\r" and "\n"
// stripped.
TEST_F(MqttSettingsTest, ThePasswordIsTheFilesFirstLine) {
  const QString path = dir_.filePath(QStringLiteral("password"));
  QByteArray password;
  QString why;
  EXPECT_FALSE(mqtt::ReadPassword(path, &password, &why));
  EXPECT_TRUE(why.contains(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("s3cret\r\nsecond line\n");
  file.close();
  ASSERT_TRUE(mqtt::ReadPassword(path, &password, &why));
  EXPECT_EQ(password, QByteArray("s3cret"));
}

}  // namespace
