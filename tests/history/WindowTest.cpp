// quorvin-history as a person meets it, on the tests' hour (two sensors, a
// set-point step, the bridge pulled out and put back): the pictures it
// exports checked by their pixels (nothing drawn inside the gap, the step
// where its row puts it, no legend over the newest readings), the window
// on a real X server, its first view, the readout under the pointer, keys,
// following new rows and the next day's file, what it says about files and
// rows it did not read, the choice of module, and the command line's
// exports.
//
// The Window suite runs under Xvfb (tests/history/under_xvfb.sh); the
// Export suite on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "history/Decimate.h"
#include "history/HistoryWindow.h"
#include "history/Options.h"
#include "history/PlotView.h"
#include "tests/history/RecordMaker.h"

namespace {

using history::PlotView;
using history::RecordModel;

// 2026-10-25 08:00 in Berlin (the suite runs with TZ=Europe/Berlin), the
// morning after the clocks went back.
constexpr int64_t kStart = 1792911600000;

bool Near(QRgb pixel, const QColor& colour, int within = 60) {
  return std::abs(qRed(pixel) - colour.red()) <= within &&
         std::abs(qGreen(pixel) - colour.green()) <= within &&
         std::abs(qBlue(pixel) - colour.blue()) <= within;
}

// Whether `colour` is at (x, y) or a pixel next to it: lines are one pixel
// wide, and where a value falls between two rows is a matter of rounding.
bool NearAt(const QImage& image, int x, int y, const QColor& colour) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      if (image.valid(x + dx, y + dy) && Near(image.pixel(x + dx, y + dy), colour)) return true;
  return false;
}

// Pixels of `colour` in columns from `x0` to `x1` within the plot's area.
int Count(const QImage& image, const QRect& area, int x0, int x1, const QColor& colour) {
  int n = 0;
  for (int x = std::max(x0, area.left()); x <= std::min(x1, area.right()); ++x)
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (Near(image.pixel(x, y), colour)) ++n;
  return n;
}

// What a picture of the hour must show, read off its pixels. `plot` maps
// keys and values to the picture's pixels (it drew it, or one of the same
// size and range).
void CheckHourPicture(const QImage& image, const PlotView& plot,
                      const RecordMaker::HourMarks& marks) {
  ASSERT_FALSE(image.isNull());
  const QRect area = plot.axisRect()->rect();
  const auto x = [&](double key) { return int(std::lround(plot.xAxis->coordToPixel(key))); };
  const auto y = [&](double value) { return int(std::lround(plot.yAxis->coordToPixel(value))); };
  const QColor sensor1 = PlotView::ColourOf(RecordModel::kSensor1);
  const QColor sensor2 = PlotView::ColourOf(RecordModel::kSensor2);
  const QColor setPoint = PlotView::ColourOf(RecordModel::kSetPoint);

  // Both sensors drawn before the gap and after it...
  for (const QColor& c : {sensor1, sensor2}) {
    EXPECT_GT(Count(image, area, x(marks.lost) - 30, x(marks.lost) - 4, c), 20);
    EXPECT_GT(Count(image, area, x(marks.back) + 4, x(marks.back) + 30, c), 20);
  }
  // ...and nothing of either inside it: no line bridges the lost span.
  EXPECT_EQ(Count(image, area, x(marks.lost) + 2, x(marks.back) - 2, sensor1), 0);
  EXPECT_EQ(Count(image, area, x(marks.lost) + 2, x(marks.back) - 2, sensor2), 0);

  // The lines pass through the readings: at 08:10 sensor 1 has settled at
  // 40 (the set point's line under it), sensor 2 is still below 39.
  const double tenPast = marks.start + 600;
  EXPECT_TRUE(NearAt(image, x(tenPast), y(40), sensor1));
  int sensor2At = 0;
  for (int py = y(39); py <= area.bottom(); ++py)
    sensor2At += Near(image.pixel(x(tenPast), py), sensor2);
  EXPECT_GT(sensor2At, 0);

  // The set point's step: up from 40 to 60 at the Set row's column, not
  // before it.
  const int step = x(marks.set);
  int rising = 0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int v = 44; v <= 56; v += 2) rising += Near(image.pixel(step + dx, y(v)), setPoint);
  EXPECT_GE(rising, 5) << "no step at x=" << step;
  EXPECT_EQ(Count(image, QRect(QPoint(area.left(), y(56)), QPoint(area.right(), y(44))),
                  x(marks.start) + 3, step - 3, setPoint),
            0);
  // At 60 just after the step (sensor 1 still below it), at 40 just before.
  EXPECT_TRUE(NearAt(image, step + 8, y(60), setPoint));
  EXPECT_TRUE(NearAt(image, step - 8, y(40), setPoint) || NearAt(image, step - 8, y(40), sensor1));
}

// Rows no module wrote, beside an hour: a cell of 1e308 within it, a row
// dated 9999-12-31, and two rows that a clock stepped 100 days ahead left.
// Each would take the plot's scale or its newest rows.
void AddHostileRows(const QString& folder, const RecordMaker::HourMarks& marks) {
  RecordMaker maker(folder);
  const auto at = [](double key) { return int64_t(key * 1000); };
  maker.Add(RecordMaker::Reading(at(marks.set) + 500, record::Kind::Refresh, 1e308, 40.0, 60.0));
  maker.Add(RecordMaker::Reading(253402257600000, record::Kind::Refresh, 20.0, 20.0, 40.0));
  const int64_t stepped = at(marks.set) + 100 * 86400000LL;
  for (int64_t ms : {stepped, stepped + 2000})
    maker.Add(RecordMaker::Reading(ms, record::Kind::Refresh, 59.0, 58.0, 60.0));
}

class HourTest : public ::testing::Test {
 protected:
  void SetUp() override { marks = RecordMaker::Hour(dir.path(), kStart); }
  QTemporaryDir dir;
  RecordMaker::HourMarks marks{};
};

// ---------------------------------------------------------------- under X

using Window = HourTest;

TEST_F(Window, ShowsTheHourOnTheXServerAsItExportsIt) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  history::HistoryWindow window(dir.path());
  window.ShowRange(marks.start - 120, marks.stop + 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(200);
  PlotView& plot = *window.Plot();
  EXPECT_TRUE(window.NotesText().isEmpty()) << window.NotesText().toStdString();

  // The picture the window exports, at the plot's size.
  const QImage exported = plot.Picture(plot.width(), plot.height());
  CheckHourPicture(exported, plot, marks);
  QTest::qWait(100);

  // What the X server shows of the plot.
  const QPoint at = plot.mapToGlobal(QPoint(0, 0));
  const QImage screen =
      window.screen()->grabWindow(0, at.x(), at.y(), plot.width(), plot.height()).toImage();
  CheckHourPicture(screen, plot, marks);
  if (!qEnvironmentVariableIsEmpty("QUORVIN_HISTORY_PICTURES")) {
    const QString out = qEnvironmentVariable("QUORVIN_HISTORY_PICTURES");
    exported.save(out + QStringLiteral("/exported.png"));
    screen.save(out + QStringLiteral("/screen.png"));
  }
}

TEST_F(Window, TheReadoutShowsTheRowUnderThePointer) {
  history::HistoryWindow window(dir.path());
  window.ShowRange(marks.start - 120, marks.stop + 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  PlotView& plot = *window.Plot();
  const int y = plot.axisRect()->rect().center().y();
  QTest::mouseMove(&plot, QPoint(int(plot.xAxis->coordToPixel(marks.set)), y));
  QTRY_VERIFY(window.ReadoutText().contains(QStringLiteral("set point: 60.0 °C")));
  EXPECT_TRUE(window.ReadoutText().contains(QStringLiteral("08:20:01 CET")))
      << window.ReadoutText().toStdString();
  QTest::mouseMove(&plot, QPoint(int(plot.xAxis->coordToPixel((marks.lost + marks.back) / 2)), y));
  QTRY_VERIFY(window.ReadoutText().contains(QStringLiteral("sensor 1: no reply")));
  EXPECT_TRUE(window.ReadoutText().contains(QStringLiteral("sensor 2: no reply")));
}

// The record's notes are listed beside the plot with their local time, and
// choosing one shows the plot around it.
TEST_F(Window, NotesAreListedAndChoosingOneShowsThePlotAroundIt) {
  RecordMaker maker(dir.path());
  const std::pair<int64_t, const char*> notes[] = {{kStart + 300000, "lid opened, sample \"B\""},
                                                   {kStart + 1500000, "=1+2"}};
  for (const auto& [ms, text] : notes) {
    record::Row note =
        RecordMaker::Stateless(ms, record::Kind::Note, record::SensorState::None, true, 40);
    note.source = QStringLiteral("quorvinctl:alice");
    note.note = QString::fromUtf8(text);
    maker.Add(note);
  }
  maker.Flush();
  history::HistoryWindow window(dir.path());
  window.ShowRange(marks.start - 120, marks.stop + 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  history::NoteList& list = *window.RecordNotes();
  QTRY_VERIFY(list.isVisible());
  EXPECT_EQ(list.Lines(), (QStringList{"2026-10-25 08:05:00  lid opened, sample \"B\"",
                                       "2026-10-25 08:25:00  =1+2"}));
  window.ShowRange(marks.start, marks.start + 600);
  emit list.List()->itemActivated(list.List()->item(1));
  const QCPRange shown = window.Plot()->xAxis->range();
  EXPECT_NEAR(shown.center(), (kStart + 1500000) / 1000.0, 1.0);
  EXPECT_NEAR(shown.size(), 600.0, 1.0);
}

TEST_F(Window, KeysZoomAndPanAndAViewOfTheLastHourFollowsNewRows) {
  history::HistoryWindow window(dir.path());
  window.ShowLast(3600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  PlotView& plot = *window.Plot();
  EXPECT_TRUE(window.Following());
  EXPECT_DOUBLE_EQ(plot.Range().upper, marks.stop);
  EXPECT_DOUBLE_EQ(plot.Range().size(), 3600);

  // Quorvin starts again and writes on, into the next day's file too.
  {
    RecordMaker more(dir.path());
    more.Add(RecordMaker::Stateless(kStart + 4000000, record::Kind::Start,
                                    record::SensorState::None, true, std::nullopt));
    more.Add(RecordMaker::Reading(kStart + 4002000, record::Kind::Refresh, 33.0, 32.0, 40.0));
  }
  window.Poll();
  EXPECT_DOUBLE_EQ(plot.Range().upper, double(kStart + 4002000) / 1000);
  const int64_t tomorrow = 1792969200000;  // 2026-10-26 00:00 CET
  {
    RecordMaker more(dir.path());
    more.Add(RecordMaker::Reading(tomorrow + 10000, record::Kind::Refresh, 34.0, 33.0, 40.0));
  }
  // Within one refresh, by the window's own poll.
  QTRY_COMPARE_WITH_TIMEOUT(plot.Range().upper, double(tomorrow + 10000) / 1000,
                            history::kPollMs + 1000);

  plot.setFocus();
  const QCPRange before = plot.Range();
  QTest::keyClick(&plot, Qt::Key_Plus);
  EXPECT_NEAR(plot.Range().size(), before.size() / 2, 1e-6);
  EXPECT_FALSE(window.Following());  // a person moved it
  const QCPRange zoomed = plot.Range();
  QTest::keyClick(&plot, Qt::Key_Left);
  EXPECT_NEAR(plot.Range().lower, zoomed.lower - zoomed.size() / 10, 1e-6);
  QTest::keyClick(&plot, Qt::Key_End);
  EXPECT_TRUE(window.Following());
  EXPECT_DOUBLE_EQ(plot.Range().upper, double(tomorrow + 10000) / 1000);
}

TEST_F(Window, TheFirstViewFitsTheRecordUpToADayAndFollowsItsLiveRows) {
  AddHostileRows(dir.path(), marks);
  int64_t now = int64_t(marks.stop * 1000) + 600000;
  history::HistoryWindow window(dir.path());
  window.SetClock([&now] { return now; });
  window.ShowNewest();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  PlotView& plot = *window.Plot();
  // The hour fills the plot, from its first row to its newest live one.
  EXPECT_TRUE(window.Following());
  EXPECT_DOUBLE_EQ(plot.Range().lower, marks.start);
  EXPECT_DOUBLE_EQ(plot.Range().upper, marks.stop);
  EXPECT_EQ(window.NotesText().toStdString(),
            "Not read: 4 lines in 2026-10-25.csv, 2027-02-02.csv, 9999-12-31.csv");

  // Quorvin runs again an hour later: the view grows with the record.
  now += 3600000;
  const int64_t next = int64_t(marks.stop * 1000) + 3600000;
  {
    RecordMaker more(dir.path());
    more.Add(RecordMaker::Stateless(next - 2000, record::Kind::Start, record::SensorState::None,
                                    true, std::nullopt));
    more.Add(RecordMaker::Reading(next, record::Kind::Refresh, 33.0, 32.0, 40.0));
  }
  window.Poll();
  EXPECT_DOUBLE_EQ(plot.Range().lower, marks.start);
  EXPECT_DOUBLE_EQ(plot.Range().upper, double(next) / 1000);
  // "Last day" and "Last hour" end at the live rows too.
  window.ShowLast(86400);
  EXPECT_DOUBLE_EQ(plot.Range().upper, double(next) / 1000);
  EXPECT_DOUBLE_EQ(plot.Range().size(), 86400);
  window.ShowLast(3600);
  EXPECT_DOUBLE_EQ(plot.Range().upper, double(next) / 1000);
}

// Zoomed out the window holds the days' summaries and no row; zoomed in
// to an hour, the rows around it, every one of them drawn.
TEST_F(Window, ZoomedOutItDrawsSummariesAndZoomedInToAnHourEveryRow) {
  QTemporaryDir days;
  const int64_t t0 = kStart - 3 * 86400000LL;
  RecordMaker::Days(days.path(), t0, 3, t0 + 86400000LL, 7.5);
  history::HistoryWindow window(days.path());
  window.SetClock([] { return kStart; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const double from = double(t0) / 1000, to = from + 3 * 86400;
  window.ShowRange(from, to);
  EXPECT_TRUE(window.Model().Summarised());
  EXPECT_TRUE(window.Model().Rows().empty());
  EXPECT_NEAR(window.Model().Span()->first, from - 0.5, 1e-6);  // the start row
  // Under the pointer, the bucket's lowest, highest and mean of each sensor.
  {
    PlotView& plot = *window.Plot();
    const int y = plot.axisRect()->rect().center().y();
    QTest::mouseMove(&plot, QPoint(int(plot.xAxis->coordToPixel(from + 86400 + 7200)), y));
    QTRY_VERIFY(window.ReadoutText().contains(QStringLiteral("mean")));
    EXPECT_TRUE(window.ReadoutText().contains(QStringLiteral("sensor 2: ")))
        << window.ReadoutText().toStdString();
  }

  const double hour = from + 86400 + 3600;
  window.ShowRange(hour, hour + 3600);
  EXPECT_FALSE(window.Model().Summarised());
  QVector<double> keys, values;
  history::Decimate(window.Model().Get(RecordModel::kSensor1), hour, hour + 3600,
                    window.Plot()->Columns(), keys, values);
  EXPECT_EQ(keys.size(), 1801 + 2);

  // Zooming out by keys goes back to the summaries.
  PlotView& plot = *window.Plot();
  plot.setFocus();
  for (int i = 0; i < 6; ++i) QTest::keyClick(&plot, Qt::Key_Minus);
  EXPECT_TRUE(window.Model().Summarised());
  EXPECT_NEAR(plot.Range().size(), 64 * 3600, 1e-3);
}

TEST_F(Window, SaysWhichFilesAndHowManyLinesItDidNotRead) {
  QFile day(QDir(dir.path()).filePath(QStringLiteral("2026-10-25.csv")));
  ASSERT_TRUE(day.open(QIODevice::Append));
  day.write("garbage\nmore garbage\n");
  day.close();
  QFile other(QDir(dir.path()).filePath(QStringLiteral("2026-10-24.csv")));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("Date;Temp\n");
  other.close();
  history::HistoryWindow window(dir.path());
  window.ShowRange(marks.start - 120, marks.stop + 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.NotesText(),
            QStringLiteral("Not read: 2 lines in 2026-10-24.csv, 2026-10-25.csv"));
  // And shows the rest.
  EXPECT_EQ(window.Model().Rows().size(), 1802u);
}

// The items of the window's module choice.
QStringList Choices(history::HistoryWindow& window) {
  QStringList items;
  for (int i = 0; i < window.ModuleChoice()->count(); ++i)
    items << window.ModuleChoice()->itemText(i);
  return items;
}

// bath's record in the record folder `folder`: the tests' hour a day after
// the default module's.
RecordMaker::HourMarks AddBath(const QString& folder) {
  QDir(folder).mkpath(QStringLiteral("bath"));
  return RecordMaker::Hour(QDir(folder).filePath(QStringLiteral("bath")), kStart + 86400000);
}

TEST_F(Window, AModuleChosenInTheToolBarIsShownInTheSameView) {
  const RecordMaker::HourMarks bath = AddBath(dir.path());
  // Folders that hold no module's record: no day file, a name the program
  // refuses, the default module's reserved name.
  for (const char* name : {"empty", "not.a.module", "default"}) {
    QDir(dir.path()).mkpath(QString::fromLatin1(name));
    if (QByteArray(name) != "empty")
      RecordMaker::Hour(QDir(dir.path()).filePath(QString::fromLatin1(name)), kStart);
  }
  QFile day(QDir(dir.path()).filePath(QStringLiteral("2026-10-25.csv")));
  ASSERT_TRUE(day.open(QIODevice::Append));
  day.write("garbage\n");
  day.close();

  history::HistoryWindow window(dir.path());
  window.ShowNewest();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  PlotView& plot = *window.Plot();
  EXPECT_TRUE(window.ModuleChoiceShown());
  EXPECT_EQ(Choices(window), QStringList({QStringLiteral("default"), QStringLiteral("bath")}))
      << Choices(window).join(u' ').toStdString();
  EXPECT_DOUBLE_EQ(plot.Range().lower, marks.start);
  EXPECT_FALSE(window.NotesText().isEmpty());

  // Chosen with the keyboard, as a person does: bath's hour, followed as
  // the default module's was, and nothing of the default module's left.
  window.ModuleChoice()->setFocus();
  QTest::keyClick(window.ModuleChoice(), Qt::Key_Down);
  EXPECT_EQ(window.ModuleShown(), QStringLiteral("bath"));
  EXPECT_TRUE(window.Following());
  EXPECT_DOUBLE_EQ(plot.Range().lower, bath.start);
  EXPECT_DOUBLE_EQ(plot.Range().upper, bath.stop);
  ASSERT_EQ(window.Model().Rows().size(), 1802u);
  EXPECT_EQ(window.Model().Rows().front().utcMs, int64_t(bath.start * 1000));
  EXPECT_TRUE(window.NotesText().isEmpty()) << window.NotesText().toStdString();
  EXPECT_TRUE(window.windowTitle().endsWith(QStringLiteral("/bath (bath)")))
      << window.windowTitle().toStdString();

  // A fixed range stays as it is, with the other module's rows in it (a
  // range narrow enough to be drawn from the rows, not from summaries).
  window.ShowRange(marks.start - 120, marks.stop + 120);
  ASSERT_EQ(window.Model().RowsBetween(marks.start, marks.stop).first,
            window.Model().RowsBetween(marks.start, marks.stop).second);
  QTest::keyClick(window.ModuleChoice(), Qt::Key_Up);
  EXPECT_EQ(window.ModuleShown(), QStringLiteral("default"));
  EXPECT_FALSE(window.Following());
  EXPECT_DOUBLE_EQ(plot.Range().lower, marks.start - 120);
  EXPECT_DOUBLE_EQ(plot.Range().upper, marks.stop + 120);
  const auto [first, last] = window.Model().RowsBetween(marks.start, marks.stop);
  ASSERT_EQ(last - first, 1802u);
  EXPECT_EQ(window.Model().Rows()[first].utcMs, kStart);
}

TEST_F(Window, WithTheDefaultModuleAloneThereIsNoChoiceUntilAModuleWrites) {
  history::HistoryWindow window(dir.path());
  window.ShowNewest();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(window.ModuleChoiceShown());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvin History – ") + dir.path());
  AddBath(dir.path());
  QTRY_VERIFY_WITH_TIMEOUT(window.ModuleChoiceShown(), history::kPollMs + 1000);
  EXPECT_EQ(Choices(window), QStringList({QStringLiteral("default"), QStringLiteral("bath")}))
      << Choices(window).join(u' ').toStdString();
  EXPECT_EQ(window.ModuleShown(), QStringLiteral("default"));

  // A module asked for by name whose record is not there yet (--module
  // oven): listed and shown, an empty plot, the folder said missing.
  window.ShowModule(QStringLiteral("oven"));
  EXPECT_TRUE(Choices(window).contains(QStringLiteral("oven")));
  EXPECT_EQ(window.ModuleChoice()->currentText(), QStringLiteral("oven"));
  EXPECT_TRUE(window.Model().Rows().empty());
  EXPECT_FALSE(window.NotesText().isEmpty());
}

// ---------------------------------------------------------------- offscreen

using Export = HourTest;

// The files an export of the hour in `folder` wrote: every row of the hour
// in the CSV, and a picture of 1000x500 checked against a plot of the same
// size showing `range`.
void CheckExportedHour(const QString& folder, const RecordMaker::HourMarks& marks,
                       const QString& csv, const QString& png, std::pair<double, double> range) {
  QFile rows(csv);
  ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = rows.readAll().split('\n');
  ASSERT_EQ(lines.size(), 1 + 1802 + 1);  // header, rows, the empty end
  EXPECT_EQ(lines[0], QByteArray(record::kHeader));
  EXPECT_TRUE(lines[1].contains(",start,"));
  EXPECT_TRUE(lines[1802].contains(",stop,"));

  RecordModel model;
  record::RecordReader reader(folder);
  model.Append(reader.Poll().rows);
  PlotView plot(model);
  plot.ShowRange(range.first, range.second);
  (void)plot.Picture(1000, 500);
  const QImage picture(png);
  ASSERT_EQ(picture.size(), QSize(1000, 500));
  CheckHourPicture(picture, plot, marks);
}

// The program's own command line, as a report script runs it.
int RunHistory(const QStringList& arguments, QString* errors = nullptr, QString* output = nullptr,
               const QString& cacheHome = QString()) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!cacheHome.isEmpty()) env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(QUORVIN_HISTORY_PROGRAM), arguments);
  if (!process.waitForFinished(60000)) return -1;
  if (errors) *errors = QString::fromLocal8Bit(process.readAllStandardError());
  if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A past program's plan, read from its rows, in an exported picture: the
// plan's magenta is drawn where the program ran, and nowhere in a record
// whose set points were the window's.
TEST_F(Export, TheProgramsPlanIsDrawnFromItsRows) {
  for (const bool program : {true, false}) {
    QTemporaryDir folder;
    {
      RecordMaker maker(folder.path());
      maker.Add(RecordMaker::Stateless(kStart, record::Kind::Start, record::SensorState::None,
                                       false, std::nullopt));
      double setPoint = 20.0;
      for (int i = 1; i <= 300; ++i) {
        const int64_t at = kStart + i * 2000;
        if (i % 5 == 0 && i >= 30 && i <= 230) {
          setPoint = 20.0 + (i - 30) / 40.0;
          record::Row set = RecordMaker::Stateless(at, record::Kind::Set, record::SensorState::None,
                                                   false, setPoint);
          set.event = record::kEventSetSent;
          set.source = program ? QStringLiteral("program:warm") : QStringLiteral("window");
          if (program) {
            set.program = QStringLiteral("warm");
            set.programStep = 1;
          }
          maker.Add(set);
        }
        maker.Add(RecordMaker::Reading(at + 500, record::Kind::Refresh, setPoint - 0.5,
                                       std::nullopt, setPoint));
      }
      if (program) {
        record::Row end = RecordMaker::Stateless(kStart + 240 * 2000 + 100, record::Kind::Program,
                                                 record::SensorState::None, false, setPoint);
        end.event = record::kEventProgramEnd;
        end.program = QStringLiteral("warm");
        end.programStep = 1;
        maker.Add(end);
      }
    }
    const QString png = QDir(folder.path()).filePath(QStringLiteral("plan.png"));
    QString errors;
    ASSERT_EQ(RunHistory({QStringLiteral("--export-png"), png, QStringLiteral("--size"),
                          QStringLiteral("1000x500"), folder.path()},
                         &errors),
              0)
        << errors.toStdString();
    RecordModel model;
    record::RecordReader reader(folder.path());
    model.Append(reader.Poll().rows);
    PlotView plot(model);
    (void)plot.Picture(1000, 500);
    const QImage picture(png);
    ASSERT_EQ(picture.size(), QSize(1000, 500));
    const QRect area = plot.axisRect()->rect();
    const int magenta =
        Count(picture, area, area.left(), area.right(), PlotView::ColourOf(RecordModel::kPlanned));
    if (program)
      EXPECT_GT(magenta, 200);
    else
      EXPECT_EQ(magenta, 0);
  }
}

TEST_F(Export, TheCommandLineExportsWithoutADisplay) {
  const QString png = dir.filePath(QStringLiteral("hour.png"));
  const QString csv = dir.filePath(QStringLiteral("hour.csv"));
  // Local time, and the same instant with an offset: 07:58 CET is 06:58Z.
  QString errors;
  ASSERT_EQ(RunHistory({QStringLiteral("--export-png"), png, QStringLiteral("--export-csv"), csv,
                        QStringLiteral("--from"), QStringLiteral("2026-10-25T07:58:00"),
                        QStringLiteral("--to"), QStringLiteral("2026-10-25T08:02:00+00:00"),
                        QStringLiteral("--size"), QStringLiteral("1000x500"), dir.path()},
                       &errors),
            0)
      << errors.toStdString();
  EXPECT_FALSE(errors.contains(QStringLiteral("not read")));

  // The rows from 07:58 to 09:02 local time: every row of the hour.
  CheckExportedHour(dir.path(), marks, csv, png,
                    {double(kStart - 120000) / 1000, double(kStart + 3720000) / 1000});
  QFile rows(csv);
  ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
  EXPECT_TRUE(rows.readAll().contains("\n2026-10-25T08:00:00.000+01:00,start,"));
}

// Without a range the export shows what the window's first view shows; the
// rows no module wrote are left out of both files and named.
TEST_F(Export, WithoutARangeTheRecordFillsThePictureAndRowsNoModuleWroteAreLeftOut) {
  // An hour that ended an hour ago, by the program's own clock.
  QTemporaryDir recent;
  const int64_t start = (QDateTime::currentMSecsSinceEpoch() - 2 * 3600000) / 1000 * 1000;
  const RecordMaker::HourMarks hour = RecordMaker::Hour(recent.path(), start);
  AddHostileRows(recent.path(), hour);
  const QString png = dir.filePath(QStringLiteral("newest.png"));
  const QString csv = dir.filePath(QStringLiteral("newest.csv"));
  QString errors;
  ASSERT_EQ(RunHistory({QStringLiteral("--export-png"), png, QStringLiteral("--export-csv"), csv,
                        QStringLiteral("--size"), QStringLiteral("1000x500"), recent.path()},
                       &errors),
            0)
      << errors.toStdString();
  EXPECT_EQ(errors.count(QStringLiteral("1 row with a temperature beyond ±1000 °C")), 1)
      << errors.toStdString();
  EXPECT_EQ(errors.count(QStringLiteral("9999-12-31.csv: 1 row dated more than a day ahead")), 1)
      << errors.toStdString();
  EXPECT_EQ(errors.count(QStringLiteral("2 rows dated more than a day ahead")), 1)
      << errors.toStdString();

  CheckExportedHour(recent.path(), hour, csv, png, {hour.start, hour.stop});
  if (!qEnvironmentVariableIsEmpty("QUORVIN_HISTORY_PICTURES"))
    QFile::copy(png,
                qEnvironmentVariable("QUORVIN_HISTORY_PICTURES") + QStringLiteral("/newest.png"));
}

// Three days drawn from their summaries; the CSV of the same range is the
// rows' whatever the cache holds, and a cache that cannot be written
// changes neither file.
TEST_F(Export, TheCsvComesFromTheRowsWithOrWithoutTheCache) {
  QTemporaryDir days, caches;
  const int64_t t0 = kStart - 3 * 86400000LL;
  RecordMaker::Days(days.path(), t0, 3, t0 + 86400000LL, 7.5);
  QFile blocker(caches.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QStringList range = {
      QStringLiteral("--from"), QDateTime::fromMSecsSinceEpoch(t0).toString(Qt::ISODateWithMs),
      QStringLiteral("--to"),
      QDateTime::fromMSecsSinceEpoch(t0 + 3 * 86400000LL - 2000).toString(Qt::ISODateWithMs),
      days.path()};
  QByteArray csvs[3];
  const QString homes[3] = {caches.filePath(QStringLiteral("empty")),
                            caches.filePath(QStringLiteral("empty")),
                            blocker.fileName() + QStringLiteral("/cache")};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QString csv = dir.filePath(QStringLiteral("days%1.csv").arg(i));
    const QString png = dir.filePath(QStringLiteral("days%1.png").arg(i));
    QString errors;
    ASSERT_EQ(RunHistory(QStringList{QStringLiteral("--export-csv"), csv,
                                     QStringLiteral("--export-png"), png} +
                             range,
                         &errors, nullptr, homes[i]),
              0)
        << errors.toStdString();
    EXPECT_EQ(QImage(png).size(), QSize(1200, 600));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    csvs[i] = file.readAll();
  }
  // The first run made the summaries of the days before the newest.
  int made = 0;
  for (QDirIterator it(homes[0], {QStringLiteral("*.summary")}, QDir::Files,
                       QDirIterator::Subdirectories);
       it.hasNext(); it.next())
    ++made;
  EXPECT_EQ(made, 3);
  EXPECT_EQ(csvs[0].count('\n'), 1 + 3 * 43200);  // the header and every row
  EXPECT_EQ(csvs[1], csvs[0]);
  EXPECT_EQ(csvs[2], csvs[0]);
}

// A picture of days before the newest is drawn from their summaries alone;
// the folder is there, and nothing says otherwise.
TEST_F(Export, APictureOfPastDaysSaysNothingOfAFolderThatExists) {
  QTemporaryDir days, cache;
  const int64_t t0 = kStart - 3 * 86400000LL;
  RecordMaker::Days(days.path(), t0, 3, t0 + 86400000LL, 7.5);
  const QString png = dir.filePath(QStringLiteral("past.png"));
  QString errors;
  ASSERT_EQ(
      RunHistory(
          {QStringLiteral("--export-png"), png, QStringLiteral("--from"),
           QDateTime::fromMSecsSinceEpoch(t0).toString(Qt::ISODateWithMs), QStringLiteral("--to"),
           QDateTime::fromMSecsSinceEpoch(t0 + 2 * 86400000LL - 2000).toString(Qt::ISODateWithMs),
           days.path()},
          &errors, nullptr, cache.path()),
      0)
      << errors.toStdString();
  EXPECT_FALSE(errors.contains(QStringLiteral("does not exist"))) << errors.toStdString();
  EXPECT_EQ(QImage(png).size(), QSize(1200, 600));
}

TEST_F(Export, TheLegendLeavesTheNewestReadingsClear) {
  // An hour of cooling: the newest readings in the plot's lower right
  // corner.
  std::vector<record::Row> rows;
  for (int i = 0; i < 1800; ++i)
    rows.push_back(RecordMaker::Reading(kStart + i * 2000, record::Kind::Refresh,
                                        60.0 - 40.0 * i / 1799, std::nullopt, std::nullopt));
  RecordModel model;
  model.Append(rows);
  PlotView plot(model);
  plot.ShowRange(history::KeyOf(rows.front()), history::KeyOf(rows.back()));
  const QImage picture = plot.Picture(1000, 500);
  EXPECT_TRUE(plot.legend->visible());
  EXPECT_FALSE(plot.legend->outerRect().intersects(plot.axisRect()->rect()));
  const QColor sensor1 = PlotView::ColourOf(RecordModel::kSensor1);
  for (size_t i : {1700u, 1760u, 1790u, 1799u}) {
    const int x = int(std::lround(plot.xAxis->coordToPixel(history::KeyOf(rows[i]))));
    const int y = int(std::lround(plot.yAxis->coordToPixel(*rows[i].sensors[0].celsius)));
    EXPECT_TRUE(NearAt(picture, std::min(x, picture.width() - 2), y, sensor1)) << "row " << i;
  }
}

TEST_F(Export, ANamedModulesRecordIsReadFromItsFolder) {
  AddBath(dir.path());
  const QString csv = dir.filePath(QStringLiteral("module.csv"));
  const auto exported = [&](const QStringList& module) {
    QString errors;
    EXPECT_EQ(
        RunHistory(module + QStringList{QStringLiteral("--export-csv"), csv, dir.path()}, &errors),
        0)
        << errors.toStdString();
    QFile rows(csv);
    EXPECT_TRUE(rows.open(QIODevice::ReadOnly));
    return rows.readAll();
  };
  const QByteArray bath = exported({QStringLiteral("--module"), QStringLiteral("bath")});
  EXPECT_EQ(bath.count('\n'), 1 + 1802);
  EXPECT_TRUE(bath.contains("\n2026-10-26T08:00:00.000+01:00,start,"));
  EXPECT_FALSE(bath.contains("\n2026-10-25T"));
  for (const QStringList& module :
       {QStringList{QStringLiteral("--module"), QStringLiteral("default")}, QStringList{}}) {
    const QByteArray own = exported(module);
    EXPECT_EQ(own.count('\n'), 1 + 1802);
    EXPECT_TRUE(own.contains("\n2026-10-25T08:00:00.000+01:00,start,"));
  }

  // Names the program refuses never reach a folder; a module without a
  // record is a folder that is not there.
  QString errors;
  for (const char* name : {"../bath", "bath/", "b.ath", "", "b\xc3\xa4th", "bath\n",
                           "abcdefghijklmnopqrstuvwxyz0123456"}) {
    EXPECT_EQ(RunHistory({QStringLiteral("--module"), QString::fromUtf8(name),
                          QStringLiteral("--export-csv"), csv, dir.path()},
                         &errors),
              2)
        << name;
    EXPECT_TRUE(errors.contains(QStringLiteral("--module: not a module's name"))) << name;
  }
  EXPECT_EQ(RunHistory({QStringLiteral("--module"), QStringLiteral("oven"),
                        QStringLiteral("--export-csv"), csv, dir.path()},
                       &errors),
            1);
  EXPECT_TRUE(errors.contains(QStringLiteral("oven: no such folder"))) << errors.toStdString();
}

TEST_F(Export, MistakesAndHelpNeedNoDisplay) {
  QString errors, help;
  EXPECT_EQ(RunHistory({QStringLiteral("--help")}, nullptr, &help), 0);
  // Either export alone, or both: no usage line asks for --export-png
  // before --export-csv may be given.
  EXPECT_TRUE(help.contains(QStringLiteral("\n       quorvin-history --export-csv FILE [")))
      << help.toStdString();
  EXPECT_EQ(RunHistory({QStringLiteral("--version")}), 0);
  EXPECT_EQ(RunHistory({QStringLiteral("--from"), QStringLiteral("yesterday"),
                        QStringLiteral("--export-csv"), dir.filePath(QStringLiteral("x.csv"))},
                       &errors),
            2);
  EXPECT_TRUE(errors.contains(QStringLiteral("not an ISO 8601 time")));
  EXPECT_EQ(RunHistory({QStringLiteral("--export-csv"), dir.filePath(QStringLiteral("x.csv")),
                        dir.filePath(QStringLiteral("nowhere"))},
                       &errors),
            1);
  EXPECT_TRUE(errors.contains(QStringLiteral("no such folder")));
  // The window needs a display, and says so in one line.
  EXPECT_EQ(RunHistory({dir.path()}, &errors), 1);
  EXPECT_TRUE(errors.startsWith(QStringLiteral("quorvin-history: no display")));
}

// Opened without a folder (the menu entry), the history shows the real
// module's record; the simulated module's when that is the only one, as
// after a first try of Quorvin on it.
TEST(DefaultFolder, TheSimulatedModulesRecordWhenItIsTheOnlyOne) {
  QTemporaryDir data;
  const QByteArray kept = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  const QString real = data.filePath(QStringLiteral("quorvin/record"));
  const QString simulated = data.filePath(QStringLiteral("quorvin/sim/record"));
  EXPECT_EQ(history::DefaultFolder(), real) << "neither: the real module's, said missing";
  ASSERT_TRUE(QDir().mkpath(simulated));
  EXPECT_EQ(history::DefaultFolder(), simulated);
  ASSERT_TRUE(QDir().mkpath(real));
  EXPECT_EQ(history::DefaultFolder(), real);
  if (kept.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", kept);
}

}  // namespace

int main(int argc, char** argv) {
  // The summaries the viewer makes go to a cache of the tests' own.
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  QApplication qt(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
