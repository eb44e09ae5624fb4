// The [influxdb] settings, with a module's own keys over them, and the
// secret files.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "influx/Settings.h"

namespace influx {
namespace {

class SettingsFixture : public testing::Test {
 protected:
  ParsedSettings Read(const QByteArray& text, const QString& module = QString()) {
    QFile file(dir_.filePath("quorvin.conf"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    // The tags expected below show host "pc12" and module "oven", so these two arguments become
    // the host and module tags; the module tag is "default" when no module is given.
    return ReadSettings(settings, module, "pc12", module.isEmpty() ? "default" : "oven", false);
  }
  QTemporaryDir dir_;
};

TEST_F(SettingsFixture, TheApiFollowsItsKeysAndAModuleOverridesKeyByKey) {
  // The [module.oven] keys carry an influxdb_ prefix and win key by key: database goes from lab to
  // ovens, tag_room from B12 to hall, and tag_rack is added.
  const ParsedSettings v1 = Read(
      "[influxdb]\nenabled=true\nurl=http://db.lab:8086\ndatabase=lab\ntag_room=B12\n"
      "[module.oven]\ninfluxdb_database=ovens\ninfluxdb_tag_room=hall\ninfluxdb_tag_rack=3\n",
      "module.oven");
  EXPECT_TRUE(v1.messages.isEmpty()) << v1.messages.join('\n').toStdString();
  EXPECT_TRUE(v1.settings.enabled);
  EXPECT_EQ(v1.settings.api, Api::V1);
  EXPECT_EQ(v1.settings.database, "ovens");
  EXPECT_EQ(v1.settings.url, QUrl("http://db.lab:8086"));
  // The tag order is host, then module, then room, which keeps its place although its value came
  // from the module, then rack, which is appended.
  const QList<std::pair<QString, QString>> tags = {
      {"host", "pc12"}, {"module", "oven"}, {"room", "hall"}, {"rack", "3"}};
  EXPECT_EQ(v1.settings.tags, tags);

  // Giving org, bucket and token_file, with no database, selects the 2.x API.
  const ParsedSettings v2 =
      Read("[influxdb]\nenabled=true\norg=lab\nbucket=readings\ntoken_file=/etc/t\n");
  EXPECT_TRUE(v2.messages.isEmpty());
  EXPECT_EQ(v2.settings.api, Api::V2);
  EXPECT_TRUE(v2.settings.enabled);
}

TEST_F(SettingsFixture, AKeyThatCannotBeUsedIsSaidByNameAndNeverGuessed) {
  struct Case {
    QByteArray text;
    QString said;
    bool enabled;
  };
  // Each message is matched by prefix only. Where the keys contradict each other (half of the 2.x
  // pair, a password without its partner, a ca_file without https), the export is turned off. A
  // single bad value or an unknown key is reported, and enabled stays true.
  const Case cases[] = {
      {"url=ftp://db\n", "influxdb/url: \"ftp://db\" is not an http", true},
      {"url=http://db/?db=x\n", "influxdb/url:", true},
      {"timeout_s=0\n", "influxdb/timeout_s: \"0\" is not a whole number from 1 to 300", true},
      {"spool_mb=lots\n", "influxdb/spool_mb:", true},
      {"org=lab\n", "influxdb/bucket: the 2.x API needs both", false},
      {"org=lab\nbucket=b\npassword_file=/p\nusername=u\n", "influxdb/password_file:", false},
      {"password_file=/p\n", "influxdb/password_file: needs a username", false},
      {"ca_file=/ca.pem\n", "influxdb/ca_file: needs an https:// url", false},
      {"databse=lab\n", "influxdb/databse: not a setting of InfluxDB", true},
      {"tag_=x\n", "influxdb/tag_: a tag needs a name and a value", true},
  };
  for (const Case& c : cases) {
    // Every case is added under enabled=true, so each must yield exactly one message.
    const ParsedSettings read = Read("[influxdb]\nenabled=true\n" + c.text);
    ASSERT_EQ(read.messages.size(), 1) << c.text.constData();
    EXPECT_TRUE(read.messages[0].startsWith(c.said)) << read.messages[0].toStdString();
    EXPECT_EQ(read.settings.enabled, c.enabled) << c.text.constData();
  }
}

TEST(SecretTest, OnlyAFileOfItsOwnersAloneIsRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath("secret");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("s3cret\nsecond line\n");
  file.close();
  struct Case {
    QFile::Permissions mode;
    bool read;
  };
  const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
  // The owner may read and write, and the group may read, but read by others or write by the group
  // makes ReadSecret refuse.
  const Case cases[] = {{owner, true},
                        {owner | QFile::ReadGroup, true},
                        {owner | QFile::ReadOther, false},
                        {owner | QFile::WriteGroup, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(QFile::setPermissions(path, c.mode));
    QByteArray secret;
    QString why;
    EXPECT_EQ(ReadSecret(path, &secret, &why), c.read) << why.toStdString();
    // Only the first line is returned, without its newline, and a refused file leaves the secret
    // empty.
    EXPECT_EQ(secret, c.read ? "s3cret" : "");
    EXPECT_EQ(why.contains("chmod 600"), !c.read);
  }
  QByteArray secret;
  QString why;
  // A missing path and a directory both return false.
  EXPECT_FALSE(ReadSecret(dir.filePath("missing"), &secret, &why));
  EXPECT_FALSE(ReadSecret(dir.path(), &secret, &why));
}

}  // namespace
}  // namespace influx
