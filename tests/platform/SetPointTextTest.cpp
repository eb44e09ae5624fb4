// One set point's text, read as every asker's is: what is taken and the
// number it gives, what is refused and why.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "platform/SetPointText.h"
#include "platform/Texts.h"

namespace {

QString U(const char16_t* text) {
  return QString::fromUtf16(text);
}

TEST(SetPointText, TakesOneNumberWithBlanksAroundIt) {
  const struct {
    QString text;
    double celsius;
  } cases[] = {
      {U(u"35"), 35.0},
      {U(u" 35.5 "), 35.5},
      // Every kind of blank around the number, none read as a 0.
      {U(u"\t35"), 35.0},
      {U(u"\n35"), 35.0},
      {U(u"\r35"), 35.0},
      {U(u"\v35"), 35.0},
      {U(u"\f35"), 35.0},
      {U(u"35\r\n"), 35.0},
      {U(u"\u00A035\u2003"), 35.0},
      {U(u"\u300035"), 35.0},
      {U(u"+35"), 35.0},
      {U(u"-3.5"), -3.5},
      {U(u".5"), 0.5},
      {U(u"5."), 5.0},
      {U(u"3.5e1"), 35.0},
      {U(u"350E-1"), 35.0},
      {U(u"1.7976931348623157e308"), DBL_MAX},
      {U(u"1e-400"), 0.0},  // below the smallest double: 0
      {U(u"0e999999999999"), 0.0},
  };
  for (const auto& c : cases) {
    const platform::SetPointReading r = platform::ReadSetPoint(c.text);
    ASSERT_TRUE(r.celsius) << c.text.toStdString() << ": " << r.why.toStdString();
    EXPECT_EQ(*r.celsius, c.celsius) << c.text.toStdString();
    EXPECT_TRUE(r.why.isEmpty());
  }
}

TEST(SetPointText, ZeroNeverHasASign) {
  for (const char16_t* text : {u"-0", u"-0.0", u"-0e5", u"-1e-400", u"-.0"}) {
    const platform::SetPointReading r = platform::ReadSetPoint(U(text));
    ASSERT_TRUE(r.celsius) << QString::fromUtf16(text).toStdString();
    EXPECT_EQ(*r.celsius, 0.0);
    EXPECT_FALSE(std::signbit(*r.celsius)) << QString::fromUtf16(text).toStdString();
  }
  // Nor does a file's number: a reading or a set point of -0 is written 0.
  EXPECT_EQ(platform::NumberText(-0.0), QStringLiteral("0"));
  EXPECT_EQ(platform::NumberText(-0.5), QStringLiteral("-0.5"));
}

TEST(SetPointText, RefusesEveryOtherTextWithOneReason) {
  const char16_t* refused[] = {
      u"",
      u"   ",
      u"\t",
      u"abc",
      u".",
      u"+",
      u"-",
      u"--3",
      u"+-3",
      u"3 5",
      u"3\t5",
      u"20.035.0",
      u"35.5.",
      u"35,5",
      u"1,000.5",
      u"1e",
      u"1e+",
      u"e5",
      u"1e5.0",
      u"nan",
      u"NaN",
      u"NAN",
      u"-nan",
      u"inf",
      u"-Inf",
      u"INFINITY",
      u"infinity",
      u"0x1A",
      u"0x1p3",
      u"35°C",
      u"35 °C",
      u"\u0663\u0665",  // Arabic-Indic digits
      u"\uFF13\uFF15",  // full-width digits
  };
  std::vector<QString> texts;
  for (const char16_t* text : refused) texts.push_back(U(text));
  // A character of code 0 ends no text early: the whole text is judged.
  texts.push_back(QStringLiteral("35") + QChar(0));
  texts.push_back(QChar(0) + QStringLiteral("35"));
  texts.push_back(QStringLiteral("3") + QChar(0) + QStringLiteral("5"));
  for (const QString& t : texts) {
    const platform::SetPointReading r = platform::ReadSetPoint(t);
    EXPECT_FALSE(r.celsius) << t.toStdString() << " read as " << r.celsius.value_or(0);
    EXPECT_TRUE(r.why.contains(QStringLiteral("is not a set point: type one number, such as 35.0")))
        << r.why.toStdString();
  }
  // A number beyond any double is refused as one, never an exception.
  for (const char16_t* text : {u"1e400", u"-1e400", u"1.8e308", u"9e999999999999"}) {
    const platform::SetPointReading r = platform::ReadSetPoint(U(text));
    EXPECT_FALSE(r.celsius);
    EXPECT_EQ(r.why, U(u"\u201C") + U(text) +
                         U(u"\u201D is not a set point (beyond any number): type one number, "
                           u"such as 35.0"));
  }
}

TEST(SetPointText, TheLocaleSeparatorIsADecimalMarkBesideThePoint) {
  const QChar comma(u',');
  EXPECT_EQ(platform::ReadSetPoint(QStringLiteral("35,5"), comma).celsius, 35.5);
  EXPECT_EQ(platform::ReadSetPoint(QStringLiteral("35.5"), comma).celsius, 35.5);
  // One mark only: a thousands separator is no part of a set point.
  EXPECT_FALSE(platform::ReadSetPoint(QStringLiteral("1.000,5"), comma).celsius);
  EXPECT_FALSE(platform::ReadSetPoint(QStringLiteral("1,000.5"), comma).celsius);
  EXPECT_FALSE(platform::ReadSetPoint(QStringLiteral("35,5")).celsius);
  EXPECT_EQ(platform::ReadSetPoint(QStringLiteral("x"), comma).why,
            U(u"\u201Cx\u201D is not a set point: type one number, such as 35,0"));
}

TEST(SetPointText, TenKilobytesOfDigitsAreReadWholeAndShownCut) {
  const QString zeros(10000, u'0');
  EXPECT_EQ(platform::ReadSetPoint(zeros + QStringLiteral("35")).celsius, 35.0);
  EXPECT_EQ(platform::ReadSetPoint(QStringLiteral("35.") + zeros).celsius, 35.0);
  EXPECT_EQ(platform::ReadSetPoint(QStringLiteral("0.") + zeros + u'1').celsius, 0.0);
  const platform::SetPointReading big = platform::ReadSetPoint(QString(10000, u'7'));
  EXPECT_FALSE(big.celsius);
  EXPECT_LT(big.why.size(), 100);
  EXPECT_TRUE(big.why.contains(QStringLiteral("777\u2026\u201D")));
  // A blank inside, a character of code 0 too, is shown for what it is.
  EXPECT_TRUE(platform::ReadSetPoint(U(u"3\t5")).why.startsWith(U(u"\u201C3\\t5\u201D")));
  EXPECT_TRUE(platform::ReadSetPoint(QStringLiteral("35") + QChar(0))
                  .why.startsWith(U(u"\u201C35\\u0000\u201D")));
}

}  // namespace
