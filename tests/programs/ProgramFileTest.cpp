// The program file's rules: what it reads, and each refusal with its line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "programs/ProgramFile.h"

namespace programs {
namespace {

QByteArray Utf8(const char* text) {
  return QByteArray(text);
}

TEST(ProgramFile, ReadsEveryStatementOfTheExample) {
  const Parsed parsed = ParseProgram(QStringLiteral("culture"), Utf8(R"(# a day's culture
band 0.5                 # hold band in °C
guard 3.0
ramp 37.0 at 1.0/min
hold 37.0 for 2h within 1h
ramp 4.0 in 30min
hold 4.0 for 12h
end hold
abort set 20.0
resume auto
)"));
  ASSERT_TRUE(parsed.plan) << parsed.fault.Text().toStdString();
  const Plan& plan = *parsed.plan;
  EXPECT_EQ(plan.name, QStringLiteral("culture"));
  EXPECT_EQ(plan.bandC, 0.5);
  EXPECT_EQ(plan.guardC, 3.0);
  ASSERT_EQ(plan.steps.size(), 4u);
  EXPECT_EQ(plan.steps[0].kind, Step::Ramp);
  EXPECT_DOUBLE_EQ(*plan.steps[0].ratePerMs, 1.0 / 60000.0);
  EXPECT_EQ(plan.steps[0].line, 4);
  EXPECT_EQ(plan.steps[1].holdMs, 2 * 3600 * 1000);
  EXPECT_EQ(plan.steps[1].withinMs, 3600 * 1000);
  EXPECT_EQ(plan.steps[2].rampMs, 30 * 60 * 1000);
  EXPECT_EQ(plan.steps[3].targetC, 4.0);
  EXPECT_EQ(plan.end.kind, Action::Hold);
  EXPECT_EQ(plan.abort, (Action{Action::Set, 20.0, 9}));
  EXPECT_EQ(plan.resume, ResumeMode::Auto);
  EXPECT_EQ(plan.checksum.size(), 64);
  EXPECT_EQ(StepText(plan.steps[1]), QStringLiteral("hold 37 °C for 2h within 1h"));
  EXPECT_EQ(StepText(plan.steps[0]), QStringLiteral("ramp to 37 °C at 1 °C/min"));
}

TEST(ProgramFile, DefaultsWhereTheFileSaysNothing) {
  const Parsed parsed = ParseProgram(QStringLiteral("p"), Utf8("hold -5 for 90s\n"));
  ASSERT_TRUE(parsed.plan);
  EXPECT_FALSE(parsed.plan->bandC);
  EXPECT_EQ(parsed.plan->guardC, kDefaultGuardC);
  EXPECT_EQ(parsed.plan->end.kind, Action::Hold);
  EXPECT_EQ(parsed.plan->abort.kind, Action::Hold);
  EXPECT_EQ(parsed.plan->resume, ResumeMode::Operator);
  EXPECT_EQ(parsed.plan->steps[0].targetC, -5.0);
}

TEST(ProgramFile, Durations) {
  const struct {
    const char* text;
    int64_t ms;  // 0: refused
  } cases[] = {
      {"90s", 90000},
      {"15min", 900000},
      {"2h", 7200000},
      {"1h30min", 5400000},
      {"2d", 172800000},
      {"1d2h3min4s", 93784000},
      {"0s", 0},
      {"30min1h", 0},
      {"1.5h", 0},
      {"h", 0},
      {"", 0},
      {"2hours", 0},
      {"-5min", 0},
      {"366d", 0},
      {"99999999999999d", 0},
  };
  for (const auto& c : cases) {
    const std::optional<int64_t> ms = ParseDuration(QString::fromLatin1(c.text));
    if (c.ms == 0)
      EXPECT_FALSE(ms) << c.text;
    else
      EXPECT_EQ(ms, c.ms) << c.text;
  }
}

// Each rule broken, and the refusal it gives: the line and what is wrong.
TEST(ProgramFile, RefusesEachFaultNamingItsLine) {
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"", "the program has no step (ramp or hold)"},
      {"# nothing\nband 0.5\n", "the program has no step (ramp or hold)"},
      {"hold 37,0 for 2h\n",
       "line 1: \u201C37,0\u201D is not a set point: type one number, such as 35.0"},
      {"hold 1e400 for 2h\n",
       "line 1: \u201C1e400\u201D is not a set point (beyond any number): type one number, "
       "such as 35.0"},
      {"hold 37.0 for 2h\nhold 37.0 for 2 h\n",
       "line 2: \"2 h\" is not a duration (such as 90s, 15min, 2h, 1h30min, 2d)"},
      {"hold 37.0 for 2h within 1 h 30min\n",
       "line 1: \"1 h 30min\" is not a duration (such as 90s, 15min, 2h, 1h30min, 2d)"},
      {"ramp 37.0 in 30 min\n",
       "line 1: \"30 min\" is not a duration (such as 90s, 15min, 2h, 1h30min, 2d)"},
      {"hold 37.0 for 2hours\n",
       "line 1: \"2hours\" is not a duration (such as 90s, 15min, 2h, 1h30min, 2d)"},
      {"hold 37.0 for 2h within\n",
       "line 1: a hold reads \"hold 37.0 for 2h\" or \"hold 37.0 for 2h within 1h\""},
      {"ramp 37.0 at 0/min\n",
       "line 1: \"0/min\" is not a rate above zero (such as 1.0/min, 0.5/s, 10/h)"},
      // A rate so slow its ramp would never end, a ramp too short to send.
      {"ramp 60.0 at 0.0000000000000000000001/min\n",
       "line 1: \"0.0000000000000000000001/min\" is slower than 0.1 °C in 365 days"},
      {"ramp 60.0 at 1e-22/min\n", "line 1: \"1e-22/min\" is slower than 0.1 °C in 365 days"},
      {"hold 20.0 for 1h\nramp 60.0 at 0.00000019/min\n",
       "line 2: \"0.00000019/min\" is slower than 0.1 °C in 365 days"},
      {"ramp 60.0 in 1s\n", "line 1: a ramp takes at least 2s, not \"1s\""},
      {"hold 37.0 for 2h\n# \xC3", "the file is not UTF-8 text"},
      {"ramp 37.0 at 1.0/day\n",
       "line 1: \"1.0/day\" is not a rate above zero (such as 1.0/min, 0.5/s, 10/h)"},
      {"ramp 37.0 to 40\n",
       "line 1: a ramp reads \"ramp 37.0 at 1.0/min\" or \"ramp 4.0 in 30min\""},
      {"ramp 3000 in 1h\n", "line 1: 3000 °C is no temperature a module can reach"},
      {"\n\nband 0\nhold 1 for 1s\n",
       "line 3: \"band\" takes a temperature difference above 0 and at most 100 °C, not \"0\""},
      {"guard 3\nguard 4\nhold 1 for 1s\n", "line 2: \"guard\" is given twice"},
      {"hold 1 for 1s\nend set\n", "line 2: \"end\" takes hold, stop or set and a temperature"},
      {"hold 1 for 1s\nabort later\n",
       "line 2: \"abort\" takes hold, stop or set and a temperature"},
      {"hold 1 for 1s\nresume never\n", "line 2: \"resume\" takes operator or auto"},
      {"hold 1 for 1s\nwait 10min\n",
       "line 2: \"wait\" is none of band, guard, ramp, hold, end, abort, resume"},
      {"hold 1 for 1s # fine\nHold 1 for 1s\n",
       "line 2: \"Hold\" is none of band, guard, ramp, hold, end, abort, resume"},
      {"hold 1 for 1s\n\xff\n", "the file is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = ParseProgram(QStringLiteral("p"), QByteArray(c.file));
    EXPECT_FALSE(parsed.plan) << c.file;
    EXPECT_EQ(parsed.fault.Text().toStdString(), std::string(c.message)) << c.file;
  }
}

TEST(ProgramFile, LimitsAreCheckedNamingTheLine) {
  const Parsed parsed = ParseProgram(
      QStringLiteral("p"), Utf8("hold 20 for 1h\nramp 45.5 in 1h\nend set -30\nabort set 10\n"));
  ASSERT_TRUE(parsed.plan);
  alarms::AlarmSettings alarms;
  controller::ModuleLimits module{-20.0, 50.0};
  EXPECT_EQ(CheckLimits(*parsed.plan, module, alarms)->Text(),
            QStringLiteral("line 3: -30 °C is below the module's lower limit -20 °C"));
  module.low.reset();
  EXPECT_FALSE(CheckLimits(*parsed.plan, module, alarms));
  module.high = 45.0;
  EXPECT_EQ(CheckLimits(*parsed.plan, module, alarms)->Text(),
            QStringLiteral("line 2: 45.5 °C is above the module's upper limit 45 °C"));
  alarms.limitHighC = 40.0;
  EXPECT_EQ(CheckLimits(*parsed.plan, std::nullopt, alarms)->Text(),
            QStringLiteral("line 2: 45.5 °C is above the alarms' limit_high_c 40 °C"));
  alarms.limitHighC.reset();
  alarms.limitLowC = 15.0;
  EXPECT_EQ(CheckLimits(*parsed.plan, std::nullopt, alarms)->Text(),
            QStringLiteral("line 3: -30 °C is below the alarms' limit_low_c 15 °C"));
}

TEST(ProgramFile, TheUsersFolderHidesTheSystemsAndOddNamesAreLeftOut) {
  QTemporaryDir user, system;
  auto put = [](const QTemporaryDir& dir, const char* name, const char* text) {
    QFile file(QDir(dir.path()).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  put(user, "cure.program", "hold 40 for 1h\n");
  put(system, "cure.program", "hold 50 for 1h\n");
  put(system, "anneal.program", "hold 60 for 1h\n");
  put(system, "bad name.program", "hold 60 for 1h\n");
  put(system, "notes.txt", "hold 60 for 1h\n");
  const QStringList folders{user.path(), system.path()};
  const std::vector<Found> found = ListPrograms(folders);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, QStringLiteral("anneal"));
  EXPECT_EQ(found[1].name, QStringLiteral("cure"));
  EXPECT_TRUE(found[1].path.startsWith(user.path()));
  const Parsed cure =
      LoadProgram(QStringLiteral("cure"), FindProgram(folders, QStringLiteral("cure")));
  ASSERT_TRUE(cure.plan);
  EXPECT_EQ(cure.plan->steps[0].targetC, 40.0);
  EXPECT_TRUE(FindProgram(folders, QStringLiteral("../cure")).isEmpty());
  EXPECT_TRUE(LoadProgram(QStringLiteral("gone"),
                          QDir(user.path()).filePath(QStringLiteral("gone.program")))
                  .fault.Text()
                  .contains(QStringLiteral("cannot be read")));
}

// A link in the programs folder leads only to a file of this user's or
// root's choosing, and only a regular file is read: a program's fault is
// quoted to every client of the socket, so a stranger's link to a secret
// file must not quote its first line.
TEST(ProgramFile, OnlyOurOwnLinksAreFollowedAndOnlyRegularFilesRead) {
  QTemporaryDir dir;
  const QDir folder(dir.path());
  {
    QFile secret(folder.filePath(QStringLiteral("secret")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("root:$y$j9T$hash:19000:0:99999:7:::\n");
    QFile cure(folder.filePath(QStringLiteral("cure.txt")));
    ASSERT_TRUE(cure.open(QIODevice::WriteOnly));
    cure.write("hold 40 for 1h\n");
  }
  const auto path = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
  ASSERT_TRUE(QFile::link(path("cure.txt"), path("cure.program")));
  const Parsed mine = LoadProgram(QStringLiteral("cure"), path("cure.program"));
  ASSERT_TRUE(mine.plan) << mine.fault.Text().toStdString();

  ASSERT_EQ(mkfifo(QFile::encodeName(path("pipe.program")).constData(), 0600), 0);
  EXPECT_TRUE(LoadProgram(QStringLiteral("pipe"), path("pipe.program"))
                  .fault.Text()
                  .contains(QStringLiteral("not a regular file")));

  if (geteuid() != 0) {
    std::printf("skipped: a stranger's link needs root to make\n");
    return;
  }
  ASSERT_TRUE(QFile::link(path("secret"), path("shadow.program")));
  ASSERT_EQ(lchown(QFile::encodeName(path("shadow.program")).constData(), 65534, 65534), 0);
  const QString fault = LoadProgram(QStringLiteral("shadow"), path("shadow.program")).fault.Text();
  EXPECT_TRUE(fault.contains(QStringLiteral("is a link owned by"))) << fault.toStdString();
  EXPECT_FALSE(fault.contains(QStringLiteral("root:"))) << fault.toStdString();
}

TEST(ProgramFile, ForOthersAFaultQuotesNoMoreThanTheStartOfAWord) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"line 4: \"ramp2\" is none of band, guard, ramp, hold, end, abort, resume",
       "line 4: \"ramp2\" is none of band, guard, ramp, hold, end, abort, resume"},
      {"culture: refused: line 1: \"root:$y$j9T$hash:19000:0:99999:7:::\" is none of band",
       "culture: refused: line 1: \"root:$y$j9T$hash...\" is none of band"},
      {"line 2: \"a\" and \"0123456789abcdefXYZ\"", "line 2: \"a\" and \"0123456789abcdef...\""},
      {"no quote at all", "no quote at all"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FaultForOthers(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

}  // namespace
}  // namespace programs
