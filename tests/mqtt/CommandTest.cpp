// A command payload on set_point/set as the feed takes it: up to the
// longest obeyed whole, a longer one refused, never cut and obeyed.
#include <gtest/gtest.h>

#include "mqtt/Topics.h"

namespace {

TEST(MqttCommand, APayloadOverTheLongestIsRefusedNeverCut) {
  // 64 bytes that write 35: obeyed as the number they write.
  const QByteArray longest = QByteArray(62, '0') + "35";
  ASSERT_EQ(longest.size(), mqtt::kLongestCommandBytes);
  const mqtt::CommandText taken = mqtt::ReadCommand(longest);
  EXPECT_TRUE(taken.refusal.isEmpty());
  EXPECT_EQ(taken.text, QString::fromLatin1(longest));

  // One byte more, or the 20 MB of 7s whose first bytes would be a
  // number, as the client hands them over: refused.
  for (const QByteArray& payload :
       {QByteArray(63, '0') + "35", QByteArray(mqtt::kLongestCommandBytes + 1, '7')}) {
    const mqtt::CommandText refused = mqtt::ReadCommand(payload);
    EXPECT_TRUE(refused.text.isEmpty());
    EXPECT_EQ(refused.refusal,
              QStringLiteral("The command is longer than 64 bytes: nothing was sent."));
    EXPECT_EQ(refused.shown, QString::fromLatin1(payload.left(64)) + QChar(0x2026));
  }
  // A character cut at the 64th byte is left out of what is shown.
  const QByteArray wide = QByteArray(63, '1') + "\xC3\xA9\xC3\xA9";
  EXPECT_EQ(mqtt::ReadCommand(wide).shown, QString(63, u'1') + QChar(0x2026));
}

TEST(MqttCommand, BlanksAroundAreTakenOffAndNonUtf8IsRefused) {
  EXPECT_EQ(mqtt::ReadCommand(" 21.5\n").text, QStringLiteral("21.5"));
  // A byte that is no UTF-8, or a character cut at the end (never held
  // back and dropped).
  for (const QByteArray& payload : {QByteArray("21\xFF"), QByteArray("21\xC3")}) {
    const mqtt::CommandText bad = mqtt::ReadCommand(payload);
    EXPECT_TRUE(bad.text.isEmpty());
    EXPECT_EQ(bad.refusal, QStringLiteral("The command is not UTF-8 text: nothing was sent."));
  }
}

}  // namespace
