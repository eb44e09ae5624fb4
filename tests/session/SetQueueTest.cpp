// The module's one Set queue in the whole program, on the simulated module
// and the driven clock: a remote or program Set carries its own value and
// name whatever the operator types meanwhile; a program's Set not yet out
// is withdrawn by its pause or stop; a stop's abort set point goes out as
// the next Set, before the end row, never after another asker's Set, and
// not at all once Quorvin closes, with the row saying so.
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>

#include "app/Program.h"
#include "options/SettingsFile.h"
#include "record/RecordFormat.h"
#include "tests/support/Harness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestRecord.h"

namespace {

class SetQueueTest : public QuorvinTest {
 protected:
  void SetUp() override {
    QuorvinTest::SetUp();
    const QString dir = folder.filePath(QStringLiteral("config/quorvin/programs"));
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile file(QDir(dir).filePath(QStringLiteral("warm.program")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ramp 30.0 at 6.0/min\nhold 30.0 for 1h\nabort set 19.0\n");
  }
  std::unique_ptr<app::Program> NewProgram() {
    options::Settings settings;
    settings.recordFolder = folder.filePath(QStringLiteral("record"));
    settings.statusFolder = folder.filePath(QStringLiteral("status"));
    settings.lockPath = folder.filePath(QStringLiteral("record/.lock"));
    settings.controlSocket = folder.filePath(QStringLiteral("run/default.sock"));
    auto program =
        std::make_unique<app::Program>(*context, settings, files, options::ModuleProfile(),
                                       [] { return QDBusConnection(QStringLiteral("unused")); });
    program->Start();
    RunFor(3000);
    TakeWrites();
    return program;
  }
  // The operator clicks into the box and types `text` over what it shows.
  static void Type(app::MainWindow& window, const QString& text) {
    window.setPointBox->selectAll();
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - u'0'), Qt::NoModifier,
                      QString(c));
      QApplication::sendEvent(window.setPointBox, &press);
    }
  }
  // The set points that went to the wire (register 1's frames), in order.
  std::vector<std::string> SetFrames() {
    std::vector<std::string> frames;
    for (const std::string& frame : TakeWrites())
      if (frame.rfind("*P01", 0) == 0) frames.push_back(frame.substr(0, frame.size() - 1));
    return frames;
  }
  // The set-point and program rows, as "event source value" and "event note".
  std::vector<std::string> SetAndProgramRows() const {
    std::vector<std::string> out;
    for (const record::Row& row : RecordRows(folder.filePath(QStringLiteral("record")))) {
      if (row.kind == record::Kind::Set && row.event == record::kEventSetSent)
        out.push_back(QStringLiteral("set %1 %2")
                          .arg(row.source)
                          .arg(row.setPoint.value_or(-1), 0, 'f', 1)
                          .toStdString());
      if (row.kind == record::Kind::Program)
        out.push_back(row.event == record::kEventProgramStart
                          ? row.event.toStdString()
                          : (row.event + u' ' + row.note).trimmed().toStdString());
    }
    return out;
  }
  static controlsocket::Peer Alice() { return {1000, 1000, 4242, QStringLiteral("alice")}; }

  QTemporaryDir folder;
  ScopedEnv state{"XDG_STATE_HOME", folder.filePath(QStringLiteral("state"))};
  ScopedEnv config{"XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config"))};
  ScopedEnv configDirs{"XDG_CONFIG_DIRS", folder.filePath(QStringLiteral("etc"))};
  options::ReadableSettings files;
};

// quorvinctl's Set, then a program's: 0.8 s into each one's pause the
// operator clicks into the box and types 40. Each sends its own value, the
// record names its own asker, and the box shows the set point sent after.
TEST_F(SetQueueTest, TypingInTheBoxDuringARemoteOrProgramSetChangesNeitherValueNorAsker) {
  UseModule("level=23.5,noise=0");
  {
    const std::unique_ptr<app::Program> program = NewProgram();
    app::MainWindow& window = program->Window();

    std::optional<controlsocket::SetReply> reply;
    context->loop.StartTimer(800, [&] { Type(window, QStringLiteral("40")); });
    program->Control()->RequestSet(QStringLiteral("25"), Alice(),
                                   [&](const controlsocket::SetReply& r) { reply = r; });
    for (int i = 0; i < 50 && !reply; ++i) RunFor(100);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, controlsocket::SetReply::Sent);
    EXPECT_EQ(reply->celsius, 25.0);
    EXPECT_EQ(Module().SetPoint(), 25.0);
    EXPECT_EQ(window.setPointBox->text(), QStringLiteral("25.0"));
    EXPECT_EQ(SetFrames().size(), 1u);

    // The program's first set point is its ramp's start, the reading.
    context->loop.StartTimer(800, [&] { Type(window, QStringLiteral("40")); });
    ASSERT_EQ(program->Programs()->Start(QStringLiteral("warm")), QString());
    RunFor(3000);
    EXPECT_EQ(Module().SetPoint(), 23.5);
    EXPECT_EQ(window.setPointBox->text(), QStringLiteral("23.5"));
    EXPECT_EQ(program->Programs()->Status().phase, programs::RunnerStatus::Running)
        << "typing is no Set: the program goes on";
    program->Stop();
  }
  const std::vector<std::string> rows = SetAndProgramRows();
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), "set quorvinctl:alice 25.0") != rows.end());
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), "set program:warm 23.5") != rows.end());
  for (const std::string& row : rows) EXPECT_EQ(row.find("40.0"), std::string::npos) << row;
}

// Paused, then stopped, each inside its program's Set's pause: the paused
// Set never goes out; the stop's abort goes out in place of the step's at
// the end of the same pause, before the end row; no program set point
// follows either row.
TEST_F(SetQueueTest, PauseAndStopInsideAProgramSetsPauseWithdrawItAndTheAbortGoesNext) {
  UseModule("level=23.5,noise=0");
  {
    const std::unique_ptr<app::Program> program = NewProgram();
    context->loop.StartTimer(1000, [&] { EXPECT_EQ(program->Programs()->Pause(), QString()); });
    ASSERT_EQ(program->Programs()->Start(QStringLiteral("warm")), QString());
    RunFor(30000);
    EXPECT_TRUE(SetFrames().empty()) << "the paused program's set point";
    EXPECT_EQ(Module().SetPoint(), 20.0);

    // Resumed, its next Set stopped in its pause.
    context->loop.StartTimer(1000, [&] { EXPECT_EQ(program->Programs()->Stop(), QString()); });
    ASSERT_EQ(program->Programs()->Resume(), QString());
    RunFor(3000);
    EXPECT_EQ(SetFrames().size(), 1u);
    EXPECT_EQ(Module().SetPoint(), 19.0);
    // quorvinctl's Set after the stop stays: the ended program sends nothing.
    bool ended = false;
    program->Control()->RequestSet(QStringLiteral("35"), Alice(),
                                   [&](const controlsocket::SetReply&) { ended = true; });
    EXPECT_TRUE(ended);
    RunFor(30000);
    EXPECT_EQ(Module().SetPoint(), 35.0);
    program->Stop();
  }
  EXPECT_EQ(SetAndProgramRows(), (std::vector<std::string>{
                                     "set  20.0",  // the start-up's
                                     "program_start",
                                     "program_step ramp to 30 °C at 6 °C/min",
                                     "program_pause paused by the operator",
                                     "program_resume operator",
                                     "set program:warm 19.0",
                                     "program_end stopped: abort set 19",
                                     "set quorvinctl:alice 35.0",
                                 }));
}

// The abort's set point does not go out after another asker's Set, nor
// once Quorvin closes: its end row says why.
TEST_F(SetQueueTest, AnAbortNotSentSaysWhyInItsEndRow) {
  UseModule("level=23.5,noise=0");
  const auto stopProgram = [](app::Program& p) {
    EXPECT_EQ(p.Programs()->Stop(), QString());
  };
  struct Case {
    const char* name;
    std::function<void(app::Program&)> first;  // inside its Set's pause:
    std::function<void(app::Program&)> then;
    const char* why;
    double setPoint;
  } const cases[] = {
      {"the window's Set pauses the program, the stop in its pause",
       [](app::Program& p) {
         p.Window().setPointBox->setText(QStringLiteral("26"));
         p.Window().setButton->click();
       },
       stopProgram, "A Set from the window took its place: nothing was sent.", 26.0},
      {"Quorvin closes in the abort's pause", stopProgram, [](app::Program& p) { p.Stop(); },
       "Quorvin is closing: nothing was sent.", 23.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseModule("level=23.5,noise=0");
    QDir(folder.filePath(QStringLiteral("record"))).removeRecursively();
    {
      const std::unique_ptr<app::Program> program = NewProgram();
      ASSERT_EQ(program->Programs()->Start(QStringLiteral("warm")), QString());
      RunFor(1000);
      EXPECT_EQ(Module().SetPoint(), 23.5);
      context->loop.StartTimer(1000, [&] { c.then(*program); });
      c.first(*program);
      if (!Ended()) {
        RunFor(3000);
        program->Stop();
      }
      RunFor(100);
    }
    EXPECT_EQ(Module().SetPoint(), c.setPoint);
    const std::vector<std::string> rows = SetAndProgramRows();
    ASSERT_FALSE(rows.empty());
    const auto end = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
      return row.rfind("program_end", 0) == 0;
    });
    ASSERT_NE(end, rows.end());
    EXPECT_EQ(*end, std::string("program_end stopped: abort set 19, not sent: ") + c.why);
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const std::string& row) {
      return row == "set program:warm 19.0";
    }));
  }
}

}  // namespace
