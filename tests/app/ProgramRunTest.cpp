// A set-point program in the whole program, on the simulated module (its
// lag and overshoot) and the driven clock: every set point it sends goes
// through the operator's Set path to the wire and into the record with its
// source, program and step; its own rows say when it started, each step,
// and its end.
#include <unistd.h>

#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>

#include "app/Program.h"
#include "app/ProgramsDialog.h"
#include "options/SettingsFile.h"
#include "record/RecordFormat.h"
#include "tests/support/Harness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestRecord.h"

namespace {

class ProgramRunTest : public QuorvinTest {
 protected:
  void WriteProgram(const QString& name, const char* text) {
    const QString dir = folder.filePath(QStringLiteral("config/quorvin/programs"));
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile file(QDir(dir).filePath(name + QStringLiteral(".program")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  std::vector<record::Row> Rows() const {
    return RecordRows(folder.filePath(QStringLiteral("record")));
  }
  options::Settings Settings() const {
    options::Settings settings;
    settings.recordFolder = folder.filePath(QStringLiteral("record"));
    settings.statusFolder = folder.filePath(QStringLiteral("status"));
    settings.lockPath = folder.filePath(QStringLiteral("record/.lock"));
    return settings;
  }

  QTemporaryDir folder;
  ScopedEnv state{"XDG_STATE_HOME", folder.filePath(QStringLiteral("state"))};
  ScopedEnv config{"XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config"))};
  ScopedEnv configDirs{"XDG_CONFIG_DIRS", folder.filePath(QStringLiteral("etc"))};
  options::ReadableSettings files;
};

TEST_F(ProgramRunTest, AProgramRunsFromStartToEndThroughTheSetPath) {
  UseModule("temp=20,tau=20,noise=0,overshoot=0.2");
  WriteProgram(QStringLiteral("warm"), "ramp 22.0 in 1min\nhold 22.0 for 1min\nend set 21.0\n");
  std::vector<std::string> frames;
  {
    app::Program program(*context, Settings(), files, options::ModuleProfile(),
                         [] { return QDBusConnection(QStringLiteral("unused")); });
    ASSERT_NE(program.Programs(), nullptr);
    program.Start();
    RunFor(4000);
    TakeWrites();
    EXPECT_EQ(program.Programs()->Start(QStringLiteral("nothere")).left(22),
              QStringLiteral("There is no program no"));
    ASSERT_EQ(program.Programs()->Start(QStringLiteral("warm")), QString());
    EXPECT_TRUE(program.Window().Caption().contains(QStringLiteral("warm step 1/2")))
        << program.Window().Caption().toStdString();
    RunFor(3000);
    // The status files give the program, its step and the planned set point.
    QFile json(folder.filePath(QStringLiteral("status/status.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject loaded =
        QJsonDocument::fromJson(json.readAll()).object().value("program").toObject();
    EXPECT_EQ(loaded.value("name").toString(), QStringLiteral("warm"));
    EXPECT_EQ(loaded.value("state").toString(), QStringLiteral("running"));
    EXPECT_EQ(loaded.value("step").toInt(), 1);
    EXPECT_GT(loaded.value("planned_set_point_celsius").toDouble(), 20.0);
    for (int i = 0; i < 300 && program.Programs()->Status().plan; ++i) RunFor(1000);
    EXPECT_FALSE(program.Programs()->Status().plan);
    RunFor(15000);
    frames = TakeWrites();
    EXPECT_EQ(Module().SetPoint(), 21.0);
    EXPECT_FALSE(program.Window().Caption().contains(QStringLiteral("warm")));
    program.Window().close();
  }

  const std::vector<record::Row> rows = Rows();
  std::vector<const record::Row*> sets, programRows;
  for (const record::Row& row : rows) {
    if (row.kind == record::Kind::Set && row.event == record::kEventSetSent &&
        !row.source.isEmpty())
      sets.push_back(&row);
    if (row.kind == record::Kind::Program) programRows.push_back(&row);
  }
  // Every set point after the start-up's was the program's, with its step.
  ASSERT_GE(sets.size(), 5u);
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(sets[i]->source, QStringLiteral("program:warm"));
    EXPECT_EQ(sets[i]->program, QStringLiteral("warm"));
    ASSERT_TRUE(sets[i]->programStep);
    if (i > 0) {
      EXPECT_GE(sets[i]->utcMs - sets[i - 1]->utcMs, 10000) << "at most one every 10 s";
      EXPECT_NE(sets[i]->setPoint, sets[i - 1]->setPoint) << "only a tenth that changed";
    }
  }
  // The ramp from the reading (20.0) rises to its target, the end's set last.
  EXPECT_EQ(sets.front()->setPoint, 20.0);
  EXPECT_EQ(sets[sets.size() - 2]->setPoint, 22.0);
  EXPECT_EQ(sets.back()->setPoint, 21.0);
  for (size_t i = 1; i + 1 < sets.size(); ++i)
    EXPECT_GT(*sets[i]->setPoint, *sets[i - 1]->setPoint);

  // Each Set's frames went to the wire: one set-point frame of register 1
  // for each.
  const auto setFrames = std::count_if(
      frames.begin(), frames.end(), [](const std::string& f) { return f.rfind("*P01", 0) == 0; });
  EXPECT_EQ(static_cast<size_t>(setFrames), sets.size());

  std::vector<QString> events;
  for (const record::Row* row : programRows) events.push_back(row->event);
  EXPECT_EQ(events,
            (std::vector<QString>{QStringLiteral("program_start"), QStringLiteral("program_step"),
                                  QStringLiteral("program_step"), QStringLiteral("program_end")}));
  EXPECT_EQ(programRows[1]->note, QStringLiteral("ramp to 22 °C in 1min"));
  EXPECT_EQ(programRows[2]->programStep, 2);
  EXPECT_EQ(programRows[3]->note, QStringLiteral("completed: end set 21"));
}

// The operator's Set in the window while a program runs: the program
// pauses and says so, and sends nothing until Resume.
TEST_F(ProgramRunTest, TheWindowsSetPausesARunningProgram) {
  UseModule("temp=20,tau=20,noise=0");
  WriteProgram(QStringLiteral("warm"), "ramp 30.0 at 1.0/min\n");
  app::Program program(*context, Settings(), files, options::ModuleProfile(),
                       [] { return QDBusConnection(QStringLiteral("unused")); });
  program.Start();
  RunFor(4000);
  ASSERT_EQ(program.Programs()->Start(QStringLiteral("warm")), QString());
  RunFor(30000);
  program.Window().setPointBox->setText(QStringLiteral("18.5"));
  program.Window().setButton->click();
  RunFor(60000);
  const programs::RunnerStatus status = program.Programs()->Status();
  EXPECT_EQ(status.phase, programs::RunnerStatus::Paused);
  EXPECT_EQ(status.why, QStringLiteral("a Set from the window paused the program"));
  EXPECT_EQ(Module().SetPoint(), 18.5);
  EXPECT_TRUE(program.Window().Caption().contains(QStringLiteral("warm step 1/1 paused")));
  // What quorvinctl program status and list are answered.
  const controlsocket::ProgramReply asked =
      program.Programs()->Control(QStringLiteral("status"), {}, {});
  ASSERT_TRUE(asked.done);
  const QJsonObject loaded = asked.fields.value("program").toObject();
  EXPECT_EQ(loaded.value("state").toString(), QStringLiteral("paused"));
  EXPECT_EQ(loaded.value("plan").toString(), QStringLiteral("ramp to 30 °C at 1 °C/min"));
  const controlsocket::ProgramReply list =
      program.Programs()->Control(QStringLiteral("list"), {}, {});
  ASSERT_EQ(list.fields.value("programs").toArray().size(), 1);
  EXPECT_FALSE(
      program.Programs()->Control(QStringLiteral("start"), QStringLiteral("warm"), {}).done)
      << "one program at a time";
  // The window's "Programs..." shows the same, and its Resume resumes.
  program.Window().OnProgramsRequested();
  app::ProgramsDialog* dialog = program.Window().findChild<app::ProgramsDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->programList->count(), 1);
  EXPECT_TRUE(dialog->statusLabel->text().startsWith(
      QStringLiteral("warm, step 1 of 1: ramp to 30 °C at 1 °C/min (paused)")))
      << dialog->statusLabel->text().toStdString();
  EXPECT_EQ(dialog->statusCaption->text(), QStringLiteral("Paused:"));
  EXPECT_FALSE(dialog->startButton->isEnabled());
  ASSERT_TRUE(dialog->resumeButton->isEnabled());
  dialog->resumeButton->click();
  EXPECT_EQ(program.Programs()->Status().phase, programs::RunnerStatus::Running);
  EXPECT_EQ(dialog->statusCaption->text(), QStringLiteral("Running:"));
  RunFor(5000);
  EXPECT_GT(Module().SetPoint(), 20.0) << "the ramp's set point again";
  program.Window().close();
}

// A program file's fault quotes a word of the file: whole to root and the
// program's own user, cut short to the other users a service's socket
// lets in.
TEST_F(ProgramRunTest, AFaultReachesOtherUsersOfTheSocketCutShort) {
  UseModule("temp=20,noise=0");
  WriteProgram(QStringLiteral("shadow"), "root:$y$j9T$hashhashhash:19000:0:99999:7:::\n");
  options::Settings settings = Settings();
  settings.controlSocket = folder.filePath(QStringLiteral("run/default.sock"));
  app::Program program(*context, settings, files, options::ModuleProfile(),
                       [] { return QDBusConnection(QStringLiteral("unused")); });
  program.Start();
  ASSERT_NE(program.Control(), nullptr);
  const auto fault = [&](uint32_t uid) {
    const controlsocket::ProgramReply list =
        program.Control()->Program(QStringLiteral("list"), {}, {uid, 0, 0, {}});
    return list.fields.value("programs").toArray().at(0).toObject().value("fault").toString();
  };
  for (const uint32_t own : {0u, static_cast<uint32_t>(geteuid())})
    EXPECT_TRUE(
        fault(own).contains(QStringLiteral("\"root:$y$j9T$hashhashhash:19000:0:99999:7:::\"")))
        << fault(own).toStdString();
  const QString other = fault(4242);
  EXPECT_TRUE(other.startsWith(QStringLiteral("line 1: \"root:$y$j9T$hash...\" is none of")))
      << other.toStdString();
  program.Window().close();
}

// The Programs dialog's plot: the legend and the axis' unit above the
// lines, the time axis under them; no text stands among the lines.
TEST(PlanPlotTest, NoTextLiesOverTheLines) {
  EnsureQtApplication();
  app::PlanPlot plot(nullptr);
  plot.resize(400, 180);
  const int64_t start = QDateTime(QDate(2026, 12, 13), QTime(10, 0)).toMSecsSinceEpoch();
  std::vector<session::ProgramRun::Sample> samples;
  for (int i = 0; i <= 30; ++i)  // the plan at the top, the reading rising to it
    samples.push_back({start + i * 60000, 20.0 + i / 3.0, 30.0});
  plot.Show(samples);
  EXPECT_EQ(plot.TimeLabels(), (QStringList{"10:00", "10:15", "10:30"}));
  QImage picture(plot.size(), QImage::Format_RGB32);
  plot.render(&picture);
  const QRect inside = plot.Area().toAlignedRect().adjusted(2, 2, -2, -2);
  int text = 0, plan = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.red() < 80 && c.green() < 80 && c.blue() < 80) ++text;
      if (c.blue() > 150 && c.red() < 100 && c.green() < 120) ++plan;
    }
  EXPECT_EQ(text, 0) << "text drawn over the lines";
  EXPECT_GT(plan, 100) << "the plan's line is drawn";
  // The readings start low: the top left of the area holds no green but a
  // legend's, which stands above the area.
  const auto green = [&](const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.green() > 100 && c.red() < 80 && c.blue() < 80) ++n;
      }
    return n;
  };
  EXPECT_EQ(green(QRect(inside.left(), inside.top(), inside.width() / 3, 16)), 0)
      << "the legend lies over the plan";
  EXPECT_GT(green(QRect(0, 0, plot.width(), inside.top() - 3)), 10) << "no legend above";
  // A few minutes' samples carry the seconds.
  plot.Show({samples.begin(), samples.begin() + 5});
  EXPECT_EQ(plot.TimeLabels(), (QStringList{"10:00:00", "10:02:00", "10:04:00"}));
  // Across more than a day the labels carry the day.
  samples.push_back({start + 2 * 86400000LL, 25.0, 30.0});
  plot.Show(samples);
  EXPECT_EQ(plot.TimeLabels().front(), QDateTime::fromMSecsSinceEpoch(start).toString("ddd HH:mm"));
}

// The desktop's close asks first while a program runs: Cancel keeps the
// window and the program, Close closes. A close the program makes itself
// (a signal, a service's stop) never asks. Either close records the
// program's state as a pause row and saves it for the restart.
TEST_F(ProgramRunTest, ClosingTheWindowWhileAProgramRunsAsksFirstAndRecordsIt) {
  WriteProgram(QStringLiteral("keep"), "hold 21.0 for 10min\n");
  const auto closedRows = [&] {
    int count = 0;
    for (const record::Row& row : Rows())
      if (row.event == record::kEventProgramPause &&
          row.note.startsWith(QStringLiteral("Quorvin closed: the program keep is running at "
                                             "step 1 of 1, ")))
        ++count;
    return count;
  };
  const QString saved = folder.filePath(QStringLiteral("state/quorvin/program-default.json"));
  for (const bool byDesktop : {true, false}) {
    SCOPED_TRACE(byDesktop ? "the desktop's close" : "the program's own close");
    UseModule("temp=20,tau=20,noise=0");
    QFile::remove(saved);
    app::Program program(*context, Settings(), files, options::ModuleProfile(),
                         [] { return QDBusConnection(QStringLiteral("unused")); });
    program.Start();
    RunFor(4000);
    ASSERT_EQ(program.Programs()->Start(QStringLiteral("keep")), QString());
    RunFor(5000);
    const int before = closedRows();
    if (byDesktop) {
      program.Window().CloseAsDesktop();
      RunFor(1000);
      ASSERT_FALSE(Ended());
      auto* box = program.Window().findChild<QMessageBox*>();
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(box->text().contains(QStringLiteral("the program keep is running at step 1")))
          << box->text().toStdString();
      box->button(QMessageBox::Cancel)->click();
      RunFor(1000);
      EXPECT_FALSE(Ended());
      EXPECT_EQ(program.Programs()->Status().phase, programs::RunnerStatus::Running);
      EXPECT_EQ(closedRows(), before);
      // Asked again, and answered Close this time.
      program.Window().CloseAsDesktop();
      RunFor(500);
      box = program.Window().findChild<QMessageBox*>();
      ASSERT_NE(box, nullptr);
      QAbstractButton* close = nullptr;
      for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Close")) close = button;
      ASSERT_NE(close, nullptr);
      close->click();
    } else {
      program.Window().close();
      EXPECT_EQ(program.Window().findChild<QMessageBox*>(), nullptr);
    }
    for (int i = 0; i < 20 && !Ended(); ++i) RunFor(500);
    EXPECT_TRUE(Ended());
    EXPECT_EQ(closedRows(), before + 1);
    EXPECT_TRUE(QFile::exists(saved)) << "the state kept for the restart";
  }
}

// With no program the close box closes without a question.
TEST_F(ProgramRunTest, ClosingTheWindowWithoutAProgramAsksNothing) {
  UseModule("temp=20,tau=20,noise=0");
  app::Program program(*context, Settings(), files, options::ModuleProfile(),
                       [] { return QDBusConnection(QStringLiteral("unused")); });
  program.Start();
  RunFor(4000);
  program.Window().CloseAsDesktop();
  for (int i = 0; i < 20 && !Ended(); ++i) RunFor(500);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(program.Window().findChild<QMessageBox*>(), nullptr);
}

// Killed in a hold (the program gone without a word, its state file left
// as SIGKILL leaves it): started again within the resume window the
// program goes on by itself from its saved time; started again after it,
// its abort runs and the operator is told why.
TEST_F(ProgramRunTest, AProgramKilledInAHoldGoesOnWithinTheWindowAndAbortsAfterIt) {
  WriteProgram(QStringLiteral("keep"), "hold 21.0 for 10min\nabort set 19.0\nresume auto\n");
  const auto run = [&](const std::function<void(app::Program&)>& body) {
    // The module as a power cut leaves it: a fresh one, nobody holding it.
    UseModule("temp=20,tau=20,noise=0");
    app::Program program(*context, Settings(), files, options::ModuleProfile(),
                         [] { return QDBusConnection(QStringLiteral("unused")); });
    program.Start();
    RunFor(4000);
    body(program);
  };
  int64_t leftAtKill = 0;
  run([&](app::Program& program) {
    ASSERT_EQ(program.Programs()->Start(QStringLiteral("keep")), QString());
    RunFor(185000);  // the last save at 3 min
    leftAtKill = program.Programs()->Status().leftMs.value_or(0);
  });
  EXPECT_LT(leftAtKill, 10 * 60 * 1000);

  clock->wallAtZeroMs += 600 * 1000;  // down for 10 min
  run([&](app::Program& program) {
    const programs::RunnerStatus status = program.Programs()->Status();
    ASSERT_TRUE(status.plan);
    EXPECT_EQ(status.phase, programs::RunnerStatus::Running) << "resume auto";
    // From the last save, which was no later than the kill.
    EXPECT_GE(*status.leftMs, leftAtKill - 5000);
    EXPECT_LE(*status.leftMs, leftAtKill + 60000);
    RunFor(120000);
  });
  std::vector<QString> resumed;
  for (const record::Row& row : Rows())
    if (row.event == record::kEventProgramResume) resumed.push_back(row.note);
  EXPECT_EQ(resumed, std::vector<QString>{QStringLiteral("auto")});

  clock->wallAtZeroMs += 1000 * 1000;  // down longer than resume_within_s
  boxes.clear();
  run([&](app::Program& program) {
    RunFor(15000);
    EXPECT_FALSE(program.Programs()->Status().plan);
    EXPECT_EQ(Module().SetPoint(), 19.0) << "the abort's set point";
  });
  const std::vector<record::Row> rows = Rows();
  const auto notResumed = std::find_if(rows.begin(), rows.end(), [](const record::Row& row) {
    return row.event == record::kEventProgramNotResumed;
  });
  ASSERT_NE(notResumed, rows.end());
  EXPECT_TRUE(notResumed->note.contains(QStringLiteral("not less than resume_within_s (900 s)")))
      << notResumed->note.toStdString();
  ASSERT_FALSE(boxes.empty());
  EXPECT_TRUE(boxes.back().text.startsWith(QStringLiteral("The program keep was not resumed")))
      << boxes.back().text.toStdString();
}

// Every program row someone caused names them: a start, pause and stop
// through the socket, a resume in the window's dialog, a pause by another
// asker's Set; the steps the program takes by itself name nobody.
TEST_F(ProgramRunTest, ProgramRowsNameWhoAskedForThem) {
  UseModule("temp=20,tau=20,noise=0");
  WriteProgram(QStringLiteral("warm"), "ramp 30.0 at 1.0/min\nhold 30.0 for 1h\n");
  {
    app::Program program(*context, Settings(), files, options::ModuleProfile(),
                         [] { return QDBusConnection(QStringLiteral("unused")); });
    program.Start();
    RunFor(4000);
    const QString alice = QStringLiteral("quorvinctl:alice");
    ASSERT_TRUE(
        program.Programs()->Control(QStringLiteral("start"), QStringLiteral("warm"), alice).done);
    RunFor(20000);
    ASSERT_TRUE(program.Programs()->Control(QStringLiteral("pause"), {}, alice).done);
    ASSERT_EQ(program.Programs()->Resume(), QString());  // the window's dialog
    RunFor(20000);
    bool ended = false;
    program.Sets().Ask({QStringLiteral("25"), {QStringLiteral("quorvinctl:bob"), {}, {}}},
                       session::SetPolicy::Wait, [&](const panel::SetOutcome&) { ended = true; });
    for (int i = 0; i < 50 && !ended; ++i) RunFor(100);
    ASSERT_TRUE(program.Programs()->Control(QStringLiteral("next"), {}, alice).done);
    ASSERT_TRUE(program.Programs()->Control(QStringLiteral("stop"), {}, alice).done);
    RunFor(3000);
    program.Window().close();
  }
  std::vector<std::pair<QString, QString>> rows;
  for (const record::Row& row : Rows())
    if (row.kind == record::Kind::Program) rows.emplace_back(row.event, row.source);
  const QString alice = QStringLiteral("quorvinctl:alice");
  EXPECT_EQ(rows, (std::vector<std::pair<QString, QString>>{
                      {QString(record::kEventProgramStart), alice},
                      {QString(record::kEventProgramStep), alice},
                      {QString(record::kEventProgramPause), alice},
                      {QString(record::kEventProgramResume), QStringLiteral("window")},
                      {QString(record::kEventProgramPause), QStringLiteral("quorvinctl:bob")},
                      {QString(record::kEventProgramStep), alice},
                      {QString(record::kEventProgramEnd), alice},
                  }));
}

}  // namespace
