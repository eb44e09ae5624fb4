// The measurement start-up in each of its outcomes, and the refresh.
#include <QEvent>
#include <QFile>

#include "controller/Controller.h"
#include "outputs/Snapshot.h"
#include "tests/support/Harness.h"

namespace {

class StartUpTest : public QuorvinTest {
 protected:
  QString Snapshot() const { return dataFolder.filePath(QStringLiteral("Webpict.jpg")); }
  std::vector<std::string> Frames() {
    std::vector<std::string> frames;
    for (const std::string& w : TakeWrites()) frames.push_back(w.substr(0, w.size() - 1));
    return frames;
  }
};

TEST_F(StartUpTest, ARespondingControllerEndsRefreshing) {
  UseModule("low=-400,high=1200");
  StartProgram();
  EXPECT_EQ(Frames(),
            (std::vector<std::string>{"#X01", "*X01", "*R01", "*R02", "*P01200096", "*P022000C8"}));
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
  EXPECT_TRUE(form->setButton->isEnabled());
  EXPECT_TRUE(State().lowLimitValid);
  EXPECT_EQ(State().lowLimit, -40.0);
  EXPECT_EQ(State().highLimit, 120.0);
  EXPECT_FALSE(State().dualSensor);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(form->sensor1Reading->text().endsWith(QStringLiteral("\u00B0C")));

  // The first refresh comes 2000 ms later: a reading and a snapshot.
  const double started = clock->NowMs();
  RunFor(1990);
  EXPECT_TRUE(Frames().empty());
  EXPECT_FALSE(QFile::exists(Snapshot()));
  RunFor(600);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"*X01"}));
  EXPECT_TRUE(QFile::exists(Snapshot()));
  RunFor(2000);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"*X01"}));
  // Tick to tick: 2000 ms, the refresh's own 200 ms wait included.
  std::vector<double> reads;
  for (const DriverCall& c : Driver().calls)
    if (c.name == "FT_Write" && c.bytes == "*X01\r") reads.push_back(c.atUs / 1000.0);
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[reads.size() - 1] - reads[reads.size() - 2], 2000.0);
  EXPECT_EQ(reads[reads.size() - 2] - started, 2000.0);
}

TEST_F(StartUpTest, ASilentControllerIsReportedAndNeitherReadNorSet) {
  UseModule("silent");
  bool visibleDuringBox = false;
  whileBoxOpen = [&](const Box&) { visibleDuringBox = form->isVisible(); };
  // Set pressed during the start-up's first reading: deferred, and then not
  // run, for the module did not answer.
  clock->At(450, [this] { form->setButton->click(); });
  StartProgram();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::BoxKind::Information);
  EXPECT_EQ(boxes[0].text, QStringLiteral("USB OK; Temp controller not responding"));
  EXPECT_TRUE(visibleDuringBox);
  EXPECT_EQ(form->sensor1Reading->text(), QStringLiteral("+++.+"));
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("+++.+"));
  EXPECT_FALSE(form->setButton->isEnabled());
  EXPECT_FALSE(form->Panel().RefreshTimer().Enabled());
  EXPECT_EQ(Frames(), (std::vector<std::string>{"#X01", "*X01"}));
  EXPECT_FALSE(State().lowLimitValid);
  EXPECT_EQ(State().highLimit, 0.0);

  RunFor(10000);
  EXPECT_TRUE(Frames().empty());
  EXPECT_FALSE(QFile::exists(Snapshot()));
  // Enter does nothing either: the Set button is disabled.
  char16_t enter = 13;
  form->OnEnterKey(enter);
  EXPECT_EQ(enter, 0);
  RunFor(5000);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(StartUpTest, AnOpenSensorStillCountsAsAnAnswer) {
  UseModule("open");
  StartProgram();
  EXPECT_EQ(form->sensor1Reading->text(), QStringLiteral("OPEN"));
  EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
  EXPECT_EQ(Frames().size(), 6u);
}

TEST_F(StartUpTest, AnErrorBreaksTheStartUpOffWithTheWindowShown) {
  struct Case {
    const char* name;
    std::string setting;
    QString typed;  // into the box during the start-up's waits
    QString message;
    size_t frames;
  } cases[] = {
      {"limit digits", "badlimit", "", "'$ 44C' is not a valid integer value.", 3},
      {"limit never answered", "nolimit", "",
       "The temperature controller did not answer the limit query.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    UseModule(c.setting);
    if (!c.typed.isEmpty()) clock->At(1000, [&] { form->setPointBox->setText(c.typed); });
    StartProgram();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, platform::BoxKind::Error);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Panel().RefreshTimer().Enabled());
    EXPECT_TRUE(form->setButton->isEnabled());
    EXPECT_EQ(Frames().size(), c.frames);
    form.reset();
  }
}

// Typing during the start-up's pauses that is no set point (a number
// beyond any double, letters, a blank inside) sends the set point the
// start-up began with, never a 0 or an error box; what is one number goes
// out as typed.
TEST_F(StartUpTest, TypingThatIsNoSetPointGivesWayToTheSetPointItStartedWith) {
  const struct {
    const char* typed;
    const char* register1;
    const char* register2;
    bool refused;
  } cases[] = {
      {"1e400", "*P01200096", "*P022000C8", true},
      {"abc", "*P01200096", "*P022000C8", true},
      {"\t3 5", "*P01200096", "*P022000C8", true},
      {"\t35", "*P0120015E", "*P02200190", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes.clear();
    UseModule("low=-400,high=1200");
    clock->At(1000, [&] { form->setPointBox->setText(QString::fromUtf8(c.typed)); });
    StartProgram();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Frames(),
              (std::vector<std::string>{"#X01", "*X01", "*R01", "*R02", c.register1, c.register2}));
    if (c.refused) {
      EXPECT_EQ(form->setPointBox->text(), QStringLiteral("20.0"));
    }
    EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
    form.reset();
  }
}

TEST_F(StartUpTest, LowerLimitValidityAndScaling) {
  struct Case {
    int low;
    bool valid;
    double lowLimit;
  } cases[] = {{-1998, true, -199.8},
               {-1999, false, 0.0},
               {-2000, false, 0.0},
               {0, true, 0.0},
               {50, true, 5.0}};
  for (const Case& c : cases) {
    UseModule("low=" + std::to_string(c.low) + ",high=1500");
    StartProgram();
    EXPECT_EQ(State().lowLimitValid, c.valid) << c.low;
    EXPECT_EQ(State().lowLimit, c.lowLimit) << c.low;
    EXPECT_EQ(State().highLimit, 150.0);
    // Register 02 goes out only with a valid lower limit.
    const auto frames = Frames();
    EXPECT_EQ(frames.size(), c.valid ? 6u : 5u) << c.low;
    form.reset();
  }
}

TEST_F(StartUpTest, TheSetPointIsTheBoxAsTypedDuringTheWaitsUnclamped) {
  UseModule("high=300");
  clock->At(600, [this] { form->setPointBox->setText(QStringLiteral("35")); });
  StartProgram();
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 6u);
  // 35 lies above the upper limit of 30.0: the set-point command's own
  // clamp takes it to 30.0 (300 tenths); the start-up itself does not clamp.
  EXPECT_EQ(frames[4], "*P0120012C");
  EXPECT_EQ(form->setPointBox->text(), QStringLiteral("35"));
}

class ShowWatcher : public QObject {
 public:
  int widthWhenShown = 0;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && widthWhenShown == 0)
      widthWhenShown = static_cast<app::MainWindow*>(object)->OuterWidth();
    return false;
  }
};

TEST_F(StartUpTest, WithASecondSensorTheWindowIsWideBeforeItIsFirstShown) {
  UseModule("dual");
  ShowWatcher watcher;
  NewWindow();
  form->installEventFilter(&watcher);
  form->Create();
  EXPECT_EQ(watcher.widthWhenShown, 420);
  EXPECT_EQ(form->Left(), app::CentredOrigin(1920, 317));
  EXPECT_TRUE(State().dualSensor);
  EXPECT_EQ(Frames(),
            (std::vector<std::string>{"#X01", "*X01", "#X01", "*R01", "*R02", "*P01200096",
                                      "#P01200096", "*P022000C8", "#P022000C8"}));
}

// The second sensor's first reply garbled: it has no reading to hold, so it
// shows "+++.+", never a seed or sensor 1's value; the start-up goes on.
TEST_F(StartUpTest, AGarbledFirstSecondSensorReplyShowsNoReading) {
  UseModule("dual");
  int probes = 0;
  Module().SetResponder([&](const std::string& frame) -> std::optional<sim::Reply> {
    if (frame == "#X01\r" && ++probes == 2) return sim::Reply{"Y01 30.0\r"};
    return std::nullopt;
  });
  StartProgram();
  EXPECT_TRUE(form->sensor1Reading->text().endsWith(QStringLiteral("\u00B0C")));
  EXPECT_EQ(form->sensor2Reading->text(), QStringLiteral("+++.+"));
  EXPECT_TRUE(form->Panel().RefreshTimer().Enabled());
}

}  // namespace
