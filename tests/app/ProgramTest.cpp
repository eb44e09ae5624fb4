// The program as main() builds it, on the simulated module and the driven
// clock: a reading from the wire reaches the window, the record's rows, the
// status files and the alarms, whose one owner the window, the status files
// and the record hear; a Set reaches the module, the record, the status files
// and the state file that the next start sends from; the stop ends them.
#include "app/Program.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "options/SettingsFile.h"
#include "record/RecordFormat.h"
#include "tests/support/Harness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestRecord.h"

namespace {

class ProgramTest : public QuorvinTest {
 protected:
  QByteArray StatusJson() const {
    QFile file(folder.filePath(QStringLiteral("status/status.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QJsonObject Status() const { return QJsonDocument::fromJson(StatusJson()).object(); }
  std::vector<record::Row> Rows() const {
    // The rows of the folder the program writes, read as the tests read.
    return RecordRows(folder.filePath(QStringLiteral("record")));
  }

  QTemporaryDir folder;
  ScopedEnv state{"XDG_STATE_HOME", folder.filePath(QStringLiteral("state"))};
  ScopedEnv config{"XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config"))};
  ScopedEnv configDirs{"XDG_CONFIG_DIRS", folder.filePath(QStringLiteral("etc"))};
};

TEST_F(ProgramTest, AReadingAndASetReachEveryOutput) {
  UseModule("level=23.5,noise=0");
  options::Settings settings;
  settings.recordFolder = folder.filePath(QStringLiteral("record"));
  settings.statusFolder = folder.filePath(QStringLiteral("status"));
  settings.lockPath = folder.filePath(QStringLiteral("record/.lock"));
  options::ReadableSettings files;
  const options::ModuleProfile module;
  std::vector<record::Row> rows;
  {
    app::Program program(*context, settings, files, module,
                         [] { return QDBusConnection(QStringLiteral("unused")); });
    ASSERT_NE(program.Status(), nullptr) << "the only copy holds the record's lock";
    // An alarm that the first reading raises at once.
    alarms::AlarmSettings alarmSettings;
    alarmSettings.enabled = true;
    alarmSettings.notify = false;
    alarmSettings.limitHighC = 22.0;
    alarmSettings.holdMs = 0;
    program.Alarms().Apply(alarmSettings);
    program.Start();
    RunFor(4500);
    EXPECT_EQ(program.Window().sensor1Reading->text(), QStringLiteral("23.5\u00B0C"));
    EXPECT_EQ(Status().value("module").toString(), QStringLiteral("up"));
    EXPECT_EQ(Status().value("high_limit_celsius").toDouble(), 120.0);
    // The alarm's one owner, as the window and the status files hear it.
    EXPECT_TRUE(program.Window().Caption().startsWith(QStringLiteral("ALARM: ")))
        << program.Window().Caption().toStdString();
    const QJsonArray active = Status().value("alarms").toArray();
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].toObject().value("kind").toString(), QStringLiteral("limit_high"));
    EXPECT_EQ(active[0].toObject().value("sensor").toInt(), 1);

    program.Window().setPointBox->setText(QStringLiteral("31.5"));
    program.Window().setButton->click();
    RunFor(5000);
    EXPECT_EQ(Module().SetPoint(), 31.5);
    EXPECT_EQ(Status().value("set_point_celsius").toDouble(), 31.5) << StatusJson().toStdString();
    program.Window().close();
    EXPECT_TRUE(Ended());
    EXPECT_EQ(Status().value("module").toString(), QStringLiteral("stopped"));
  }
  rows = Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().kind, record::Kind::Start);
  EXPECT_EQ(rows.back().kind, record::Kind::Stop);
  // The first refresh.
  const auto refresh = std::find_if(rows.begin(), rows.end(), [](const record::Row& row) {
    return row.kind == record::Kind::Refresh;
  });
  ASSERT_NE(refresh, rows.end());
  EXPECT_EQ(refresh->sensors[0].celsius, 23.5);
  EXPECT_EQ(refresh->highLimit, 120.0);
  EXPECT_EQ(rows.back().setPoint, 31.5);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const record::Row& row) {
    return row.kind == record::Kind::Alarm && row.alarmKind == QStringLiteral("limit_high");
  }));

  // The next start sends the set point kept.
  QSettings kept(options::StateFilePath(module), QSettings::IniFormat);
  EXPECT_EQ(kept.value(QStringLiteral("set_point/S9040401")).toString().toDouble(), 31.5);
}

// The control socket's side of the program: a Set asked through it is the
// window's Set with the client's text, and its outcome comes back once.
class ControlTest : public ProgramTest {
 protected:
  options::Settings Settings() const {
    options::Settings settings;
    settings.recordFolder = folder.filePath(QStringLiteral("record"));
    settings.statusFolder = folder.filePath(QStringLiteral("status"));
    settings.lockPath = folder.filePath(QStringLiteral("record/.lock"));
    settings.controlSocket = folder.filePath(QStringLiteral("run/default.sock"));
    return settings;
  }
  static controlsocket::Peer Alice() { return {1000, 1000, 4242, QStringLiteral("alice")}; }
  // The program as main() builds it, on these settings.
  std::unique_ptr<app::Program> NewProgram(const options::Settings& settings) {
    return std::make_unique<app::Program>(*context, settings, files_, options::ModuleProfile(),
                                          [] { return QDBusConnection(QStringLiteral("unused")); });
  }
  options::ReadableSettings files_;

  // The frames of one Set: taken from the request to its outcome (the
  // refresh is off while a Set runs).
  std::vector<std::string> SetFrames(const std::function<void()>& ask, const bool& ended) {
    TakeWrites();
    ask();
    for (int i = 0; i < 100 && !ended; ++i) RunFor(100);
    EXPECT_TRUE(ended);
    return TakeWrites();
  }
};

TEST_F(ControlTest, ASetThroughTheSocketIsTheWindowsSet) {
  UseModule("level=23.5,noise=0");
  const std::unique_ptr<app::Program> owned = NewProgram(Settings());
  app::Program& program = *owned;
  ASSERT_NE(program.Control(), nullptr);
  ASSERT_NE(program.ControlServer(), nullptr);
  EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("run/default.sock"))).exists());
  program.Start();
  RunFor(3000);

  bool windowEnded = false;
  program.Window().setPointBox->setText(QStringLiteral("27.3"));
  const std::vector<std::string> byWindow = SetFrames(
      [&] { program.Panel().RequestSet([&](const panel::SetOutcome&) { windowEnded = true; }); },
      windowEnded);
  RunFor(1000);

  std::vector<controlsocket::SetReply> replies;
  bool busyWhileRunning = false;
  bool ended = false;
  const std::vector<std::string> bySocket = SetFrames(
      [&] {
        // Asked in the Set's pause: the Set runs inside the request.
        context->loop.StartTimer(500, [&] { busyWhileRunning = program.Control()->SetBusy(); });
        program.Control()->RequestSet(QStringLiteral("27.3"), Alice(),
                                      [&](const controlsocket::SetReply& reply) {
                                        replies.push_back(reply);
                                        ended = true;
                                      });
      },
      ended);
  EXPECT_FALSE(byWindow.empty());
  EXPECT_EQ(bySocket, byWindow);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Sent);
  EXPECT_EQ(replies[0].celsius, 27.3);
  EXPECT_TRUE(busyWhileRunning);
  EXPECT_FALSE(program.Control()->SetBusy());
  EXPECT_EQ(Module().SetPoint(), 27.3);
  EXPECT_EQ(program.Window().setPointBox->text(), QStringLiteral("27.3"));

  // Beyond the limits: clamped, as the window clamps it.
  replies.clear();
  ended = false;
  program.Control()->RequestSet(QStringLiteral("500"), Alice(),
                                [&](const controlsocket::SetReply& reply) {
                                  replies.push_back(reply);
                                  ended = true;
                                });
  for (int i = 0; i < 100 && !ended; ++i) RunFor(100);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Sent);
  EXPECT_EQ(replies[0].celsius, 120.0);

  // No number: refused, nothing sent, the box back to the set point sent.
  replies.clear();
  ended = false;
  const std::vector<std::string> refused = SetFrames(
      [&] {
        program.Control()->RequestSet(QStringLiteral("21,5; rm"), Alice(),
                                      [&](const controlsocket::SetReply& reply) {
                                        replies.push_back(reply);
                                        ended = true;
                                      });
      },
      ended);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Refused);
  EXPECT_FALSE(replies[0].why.isEmpty());
  EXPECT_TRUE(std::none_of(refused.begin(), refused.end(),
                           [](const std::string& frame) { return frame.find("*P") == 0; }));
  EXPECT_EQ(Module().SetPoint(), 120.0);
  EXPECT_EQ(program.Window().setPointBox->text(), QStringLiteral("120.0"));
}

// Notes from the socket and the window, and the source of each Set: rows of
// the record that read back as written.
TEST_F(ControlTest, NotesAndSetsNameTheirSourceInTheRecord) {
  UseModule("level=23.5,noise=0");
  {
    const std::unique_ptr<app::Program> owned = NewProgram(Settings());
    app::Program& program = *owned;
    program.Start();
    RunFor(3000);
    const QString long600(600, u'x');
    struct Case {
      QString text;
      bool written;
      QString back;
    } const cases[] = {
        {QStringLiteral("lid opened, sample \"B\" taken"), true,
         QStringLiteral("lid opened, sample \"B\" taken")},
        {QStringLiteral("=HYPERLINK(\"x\")"), true, QStringLiteral("=HYPERLINK(\"x\")")},
        {QStringLiteral("two\nlines"), true, QStringLiteral("two lines")},
        {long600, false, {}},
        {QStringLiteral("   "), false, {}},
    };
    for (const Case& c : cases) {
      const controlsocket::NoteReply reply = program.Control()->Note(c.text, Alice());
      EXPECT_EQ(reply.written, c.written) << c.text.toStdString();
      EXPECT_EQ(reply.text, c.back);
      EXPECT_EQ(reply.why.isEmpty(), c.written) << reply.why.toStdString();
    }
    // The window's Note... dialog.
    program.Window().OnNoteRequested();
    ASSERT_NE(program.Notes().Dialog(), nullptr);
    EXPECT_TRUE(program.Notes().Dialog()->isVisible());
    program.Notes().Dialog()->setTextValue(QStringLiteral("from the window"));
    program.Notes().Dialog()->accept();

    bool ended = false;
    program.Control()->RequestSet(QStringLiteral("25"), Alice(),
                                  [&](const controlsocket::SetReply&) { ended = true; });
    EXPECT_TRUE(ended);
    program.Window().setPointBox->setText(QStringLiteral("26"));
    program.Window().setButton->click();
    RunFor(3000);
    program.Window().close();
    RunFor(100);
  }
  std::vector<std::pair<QString, QString>> notes;
  std::vector<QString> setSources;
  for (const record::Row& row : Rows()) {
    if (row.kind == record::Kind::Note) notes.emplace_back(row.source, row.note);
    if (row.kind == record::Kind::Set) setSources.push_back(row.source);
  }
  EXPECT_EQ(
      notes,
      (std::vector<std::pair<QString, QString>>{
          {QStringLiteral("quorvinctl:alice"), QStringLiteral("lid opened, sample \"B\" taken")},
          {QStringLiteral("quorvinctl:alice"), QStringLiteral("=HYPERLINK(\"x\")")},
          {QStringLiteral("quorvinctl:alice"), QStringLiteral("two lines")},
          {QStringLiteral("window"), QStringLiteral("from the window")}}));
  // The start-up's set point, then each Set's sent and reading rows.
  EXPECT_EQ(setSources, (std::vector<QString>{{},
                                              QStringLiteral("quorvinctl:alice"),
                                              QStringLiteral("quorvinctl:alice"),
                                              QStringLiteral("window"),
                                              QStringLiteral("window")}));
  // A spreadsheet sees the formula as text.
  QDir dir(folder.filePath(QStringLiteral("record")));
  QFile day(dir.filePath(dir.entryList({QStringLiteral("*.csv")}).value(0)));
  ASSERT_TRUE(day.open(QIODevice::ReadOnly));
  EXPECT_TRUE(day.readAll().contains(",quorvinctl:alice,\"'=HYPERLINK(\"\"x\"\")\","));
}

// A remote asker's text is judged by the window's rule before anything
// runs: a blank of any kind around the number is no 0.0, a number beyond
// any double is refused at once (no box, no Set held up), -0 is 0.
TEST_F(ControlTest, ARemoteSetPointTextIsJudgedByTheOneRule) {
  UseModule("low=-400,level=23.5,noise=0");
  const std::unique_ptr<app::Program> owned = NewProgram(Settings());
  app::Program& program = *owned;
  program.Start();
  RunFor(3000);
  const struct {
    const char* text;
    std::optional<double> sent;  // none: refused at once
  } cases[] = {
      {"\t35", 35.0},           {"\n36", 36.0},        {"\r37", 37.0},
      {"\v38", 38.0},           {"\f39", 39.0},        {"1e400", std::nullopt},
      {"-1e400", std::nullopt}, {"NaN", std::nullopt}, {"-0", 0.0},
      {"-1e-400", 0.0},         {"2e1", 20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    boxes.clear();
    std::vector<controlsocket::SetReply> replies;
    program.Control()->RequestSet(
        QString::fromUtf8(c.text), Alice(),
        [&](const controlsocket::SetReply& reply) { replies.push_back(reply); });
    if (!c.sent) {
      ASSERT_EQ(replies.size(), 1u) << "answered at once";
      EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Refused);
      EXPECT_TRUE(replies[0].why.contains(QStringLiteral("is not a set point")))
          << replies[0].why.toStdString();
      EXPECT_FALSE(program.Control()->SetBusy());
      continue;
    }
    for (int i = 0; i < 100 && replies.empty(); ++i) RunFor(100);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Sent) << replies[0].why.toStdString();
    EXPECT_EQ(replies[0].celsius, *c.sent);
    EXPECT_FALSE(std::signbit(replies[0].celsius));
    EXPECT_EQ(Module().SetPoint(), *c.sent);
    EXPECT_TRUE(boxes.empty());
    RunFor(1000);
  }
  program.Window().close();
  RunFor(100);
  // The record's numbers never read -0.
  QDir dir(folder.filePath(QStringLiteral("record")));
  QFile day(dir.filePath(dir.entryList({QStringLiteral("*.csv")}).value(0)));
  ASSERT_TRUE(day.open(QIODevice::ReadOnly));
  const QByteArray text = day.readAll();
  EXPECT_TRUE(text.contains(",0,"));
  EXPECT_FALSE(text.contains(",-0,")) << text.toStdString();
}

// Acknowledgements through the socket name their asker in the record.
TEST_F(ControlTest, AcknowledgementsNameWhoAsked) {
  UseModule("level=23.5,noise=0");
  {
    const std::unique_ptr<app::Program> owned = NewProgram(Settings());
    app::Program& program = *owned;
    program.Start();
    RunFor(3000);
    alarms::AlarmEngine& engine = program.Alarms().Engine();
    engine.RaiseProgramGuard(19.0, 25.0, context->loop.WallTimeMs());
    RunFor(100);
    EXPECT_EQ(program.Control()->Ack(QStringLiteral("program_guard"), Alice()), 1);
    engine.ClearProgramGuard(context->loop.WallTimeMs());
    engine.RaiseProgramGuard(19.0, 25.0, context->loop.WallTimeMs());
    EXPECT_EQ(program.Control()->Ack(QString(), Alice()), 1);
    program.Window().close();
    RunFor(100);
  }
  std::vector<QString> ackSources;
  for (const record::Row& row : Rows())
    if (row.kind == record::Kind::Alarm && row.event == record::kEventAlarmAcknowledge)
      ackSources.push_back(row.source);
  EXPECT_EQ(ackSources, (std::vector<QString>{QStringLiteral("quorvinctl:alice"),
                                              QStringLiteral("quorvinctl:alice")}));
}

TEST_F(ControlTest, ACloseAnswersAWaitingSetOnce) {
  UseModule("level=23.5,noise=0");
  std::vector<controlsocket::SetReply> replies;
  {
    const std::unique_ptr<app::Program> owned = NewProgram(Settings());
    app::Program& program = *owned;
    program.Start();
    RunFor(3000);
    // A close in the Set's pause: the Set gives up, the stop frames go out.
    // The client hears at once that nothing was sent.
    context->loop.StartTimer(500, [&] { program.Window().close(); });
    program.Control()->RequestSet(
        QStringLiteral("30"), Alice(),
        [&](const controlsocket::SetReply& reply) { replies.push_back(reply); });
    RunFor(100);
    EXPECT_TRUE(Ended());
    EXPECT_EQ(replies.size(), 1u);
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Refused);
  EXPECT_NE(Module().SetPoint(), 30.0);
  EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("run/default.sock"))));
}

// A module plugged in after the start: a service looks again and runs the
// start-up with the set point kept; the desktop stays in demo mode.
class PluggedLaterTest : public ControlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PluggedLaterTest, AServiceConnectsToAModulePluggedInLaterTheDesktopDoesNot) {
  {
    const bool service = GetParam();
    UseModule("absent,level=23.5,noise=0");
    options::Settings settings = Settings();
    settings.service = service;
    const std::unique_ptr<app::Program> owned = NewProgram(settings);
    app::Program& program = *owned;
    program.Window().setPointBox->setText(QStringLiteral("33.5"));
    program.Start();
    RunFor(3000);
    EXPECT_TRUE(program.Panel().Controller().State().demoMode);
    EXPECT_EQ(Status().value("module").toString(), QStringLiteral("demo"));
    Module().Replug();
    RunFor(12000);
    if (!service) {
      EXPECT_TRUE(program.Panel().Controller().State().demoMode);
      EXPECT_TRUE(TakeWrites().empty());
      program.Window().close();
      return;
    }
    EXPECT_FALSE(program.Panel().Controller().State().demoMode);
    EXPECT_EQ(Status().value("module").toString(), QStringLiteral("up"));
    EXPECT_EQ(Module().SetPoint(), 33.5);
    EXPECT_EQ(program.Window().sensor1Reading->text(), QStringLiteral("23.5\u00B0C"));
    std::vector<controlsocket::SetReply> replies;
    program.Control()->RequestSet(
        QStringLiteral("30"), Alice(),
        [&](const controlsocket::SetReply& reply) { replies.push_back(reply); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Sent);
    program.Window().close();
    RunFor(100);
    EXPECT_TRUE(Ended());
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopAndService, PluggedLaterTest, ::testing::Values(false, true));

// A module that does not answer at start and answers later: a service asks
// again, says so once, and runs the start-up with the set point kept, never
// the no-reading text the box shows meanwhile; the desktop asks no more.
TEST_P(PluggedLaterTest, AServiceRunsTheStartUpOfAModuleThatAnswersLater) {
  const bool service = GetParam();
  UseModule("level=23.5,noise=0");
  bool silent = true;
  Module().SetResponder([&](const std::string&) {
    return silent ? std::optional<sim::Reply>(sim::Reply{}) : std::nullopt;
  });
  options::Settings settings = Settings();
  settings.service = service;
  const std::unique_ptr<app::Program> owned = NewProgram(settings);
  app::Program& program = *owned;
  program.Window().setPointBox->setText(QStringLiteral("33.5"));
  program.Start();
  RunFor(3000);
  EXPECT_EQ(Status().value("module").toString(), QStringLiteral("not_responding"));
  silent = false;
  TakeWrites();
  RunFor(14000);
  const auto saidNotResponding = std::count_if(boxes.begin(), boxes.end(), [](const Box& box) {
    return box.text.contains(QStringLiteral("not responding"));
  });
  EXPECT_EQ(saidNotResponding, 1);
  if (!service) {
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(Status().value("module").toString(), QStringLiteral("not_responding"));
    return;
  }
  EXPECT_EQ(Status().value("module").toString(), QStringLiteral("up"));
  EXPECT_EQ(Module().SetPoint(), 33.5);
  EXPECT_EQ(program.Window().setPointBox->text(), QStringLiteral("33.5"));
  EXPECT_EQ(Status().value("set_point_celsius").toDouble(), 33.5);
}

TEST_F(ControlTest, WithoutAModuleASetIsRefusedAtOnce) {
  UseModule("absent");
  const std::unique_ptr<app::Program> owned = NewProgram(Settings());
  app::Program& program = *owned;
  program.Start();
  RunFor(500);
  std::vector<controlsocket::SetReply> replies;
  program.Control()->RequestSet(
      QStringLiteral("30"), Alice(),
      [&](const controlsocket::SetReply& reply) { replies.push_back(reply); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, controlsocket::SetReply::Refused);
  EXPECT_TRUE(replies[0].why.contains(QStringLiteral("demo mode"))) << replies[0].why.toStdString();
  EXPECT_FALSE(program.Control()->SetBusy());
  EXPECT_EQ(program.Control()->Status().value(QStringLiteral("module")).toString(),
            QStringLiteral("demo"));
  EXPECT_EQ(program.Control()->Ack(QStringLiteral("no_such_kind"), Alice()), std::nullopt);
  EXPECT_EQ(program.Control()->Ack(QString(), Alice()), 0);
  EXPECT_FALSE(program.Control()->Dismiss(Alice()));
}

}  // namespace
