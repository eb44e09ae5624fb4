// The window snapshot: the JPEG stream read back marker by marker, the
// picture compared with the window, and "Webpict.jpg" replaced whole or
// left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "app/MainWindow.h"
#include "outputs/JpegEncoder.h"
#include "outputs/Snapshot.h"
#include "platform/Context.h"
#include "platform/Errors.h"
#include "platform/Forms.h"
#include "platform/System.h"

namespace {

// ---------------------------------------------------------------- JPEG reference values

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row) order.
constexpr std::array<int, 64> kLuminanceQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The order in which a DQT segment lists the 64 values (zig-zag).
constexpr std::array<int, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The IJG quality scale at 90: every value at 20 %, rounded, within 1..255.
QByteArray Quality90(const std::array<int, 64>& table) {
  QByteArray zigzag;
  for (int i = 0; i < 64; ++i) {
    int q = (table[kZigZag[i]] * 20 + 50) / 100;
    q = std::clamp(q, 1, 255);
    zigzag.append(static_cast<char>(q));
  }
  return zigzag;
}

// Annex K.3: the typical Huffman tables as DHT lists them, 16 code-length
// counts and then the symbols.
QByteArray Huffman(std::initializer_list<int> counts, std::initializer_list<int> symbols) {
  QByteArray table;
  for (int c : counts) table.append(static_cast<char>(c));
  for (int s : symbols) table.append(static_cast<char>(s));
  return table;
}

const QByteArray kDcLuminance = Huffman({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const QByteArray kDcChrominance = Huffman({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const QByteArray kAcLuminance = Huffman(
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
const QByteArray kAcChrominance = Huffman(
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});

// ---------------------------------------------------------------- reading a JPEG stream

struct Segment {
  int marker;          // the byte after 0xFF
  qsizetype offset;    // of the 0xFF
  QByteArray payload;  // without the length field
  int restarts = 0;    // RSTn markers in the entropy-coded data after an SOS
};

int Byte(const QByteArray& data, qsizetype i) {
  return static_cast<uint8_t>(data.at(i));
}
int Word(const QByteArray& data, qsizetype i) {
  return Byte(data, i) << 8 | Byte(data, i + 1);
}

// Every marker from the start to the first EOI. Fails the test when the
// stream is cut short or a marker is not where one must be.
std::vector<Segment> Markers(const QByteArray& jpeg) {
  std::vector<Segment> segments;
  qsizetype i = 0;
  while (i + 1 < jpeg.size()) {
    EXPECT_EQ(Byte(jpeg, i), 0xFF) << "no marker at " << i;
    if (Byte(jpeg, i) != 0xFF) return segments;
    Segment s{Byte(jpeg, i + 1), i, {}};
    if (s.marker == 0xD8 || s.marker == 0xD9) {
      segments.push_back(s);
      if (s.marker == 0xD9) return segments;
      i += 2;
      continue;
    }
    const int length = Word(jpeg, i + 2);
    s.payload = jpeg.mid(i + 4, length - 2);
    EXPECT_EQ(s.payload.size(), length - 2) << "segment cut short";
    i += 2 + length;
    if (s.marker == 0xDA) {
      // Entropy-coded data runs to the next marker that is neither a stuffed
      // zero nor a restart marker.
      while (i + 1 < jpeg.size()) {
        if (Byte(jpeg, i) == 0xFF) {
          const int next = Byte(jpeg, i + 1);
          if (next >= 0xD0 && next <= 0xD7) {
            ++s.restarts;
          } else if (next != 0x00) {
            break;
          }
          i += 2;
        } else {
          ++i;
        }
      }
    }
    segments.push_back(s);
  }
  ADD_FAILURE() << "no EOI";
  return segments;
}

// ---------------------------------------------------------------- files

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(data), data.size());
}

mode_t Mode(const QString& path) {
  struct stat st {};
  if (stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QImage Decode(const QByteArray& jpeg) {
  return QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
}

// The largest difference of any channel from `colour` over `rect`.
int MaxDeviation(const QImage& image, const QRect& rect, const QColor& colour) {
  int worst = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      worst = std::max({worst, std::abs(c.red() - colour.red()),
                        std::abs(c.green() - colour.green()), std::abs(c.blue() - colour.blue())});
    }
  }
  return worst;
}

// The mean difference per channel between two pictures over `rect`.
double MeanDifference(const QImage& a, const QImage& b, const QRect& rect) {
  double sum = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
             std::abs(p.blue() - q.blue());
    }
  }
  return sum / (3.0 * rect.width() * rect.height());
}

struct Box {
  platform::BoxKind kind;
  QString caption;
  QString text;
};

// ---------------------------------------------------------------- the fixture

// The main window as the refresh finds it (317 wide, shown), a temporary
// local data folder, and boxes answered at once unless `whileBoxOpen` says
// otherwise.
class SnapshotTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "snapshot_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A steady text cursor: pictures taken moments apart look the same.
    QApplication::setCursorFlashTime(0);
  }

  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    context = std::make_unique<platform::Context>(clock, QStringLiteral("Quorvin"));
    folder = data.path();
    UseFolderService();
    context->boxes.SetHook(
        [this](platform::BoxKind kind, const QString& caption, const QString& text) {
          boxes.push_back({kind, caption, text});
          // A copy: the operator's action may replace itself.
          if (std::function<void()> operatorAction = whileBoxOpen) operatorAction();
        });
    form = std::make_unique<app::MainWindow>(*context);
    // Created as the program creates it, without connecting to a controller.
    form->OnCreate = [this] { form->SetOuterWidth(317); };
    form->Create();
    form->show();
    QApplication::processEvents();
  }

  void TearDown() override {
    form.reset();
    context.reset();
  }

  void SetSnapshotCapture(platform::FormCapture capture) { context->capture = std::move(capture); }

  // The local data folder is `folder`, read at every lookup.
  void UseFolderService() {
    context->system.dataFolder = [this] { return folder; };
  }

  QString Picture() const { return data.path() + QStringLiteral("/Webpict.jpg"); }

  std::vector<QString> BoxTexts() const {
    std::vector<QString> texts;
    for (const Box& b : boxes) texts.push_back(b.text);
    return texts;
  }

  // The window as GetFormImage renders it, with the three controls shown
  // or hidden.
  QImage Rendered(bool withLeftOutControls) {
    for (QWidget* w : LeftOut()) w->setVisible(withLeftOutControls);
    QImage image = form->Capture().convertToFormat(QImage::Format_RGB32);
    for (QWidget* w : LeftOut()) w->show();
    return image;
  }

  // What the picture should be: the window without the three controls,
  // through the same lossy encoding.
  QImage Expected() {
    QByteArray jpeg;
    EXPECT_TRUE(outputs::EncodeSnapshotJpeg(Rendered(false), jpeg));
    return Decode(jpeg);
  }

  std::vector<QWidget*> LeftOut() const {
    return {form->setButton, form->aboutLink, form->upgradeLink};
  }

  QTemporaryDir data;
  QString folder;
  platform::SystemMessageLoop clock;
  std::unique_ptr<platform::Context> context;
  std::unique_ptr<app::MainWindow> form;
  std::vector<Box> boxes;
  std::function<void()> whileBoxOpen;
};

// ---------------------------------------------------------------- the stream

TEST_F(SnapshotTest, FileIsOneBaselineJfifStreamWithTheStandardTablesAtQuality90) {
  form->PictureWriter().Save();
  EXPECT_EQ(form->PictureWriter().Path(), Picture());
  EXPECT_TRUE(boxes.empty());
  const QByteArray jpeg = ReadAll(Picture());
  ASSERT_GT(jpeg.size(), 4);

  const std::vector<Segment> segments = Markers(jpeg);
  ASSERT_GE(segments.size(), 3u);
  EXPECT_EQ(segments.front().marker, 0xD8);
  EXPECT_EQ(segments.front().offset, 0);
  EXPECT_EQ(segments.back().marker, 0xD9);
  EXPECT_EQ(segments.back().offset, jpeg.size() - 2) << "bytes after the end of the picture";

  // JFIF 1.01, density unit 0, density 1 by 1, no thumbnail.
  ASSERT_EQ(segments[1].marker, 0xE0) << "JFIF header right after SOI";
  EXPECT_EQ(segments[1].payload, QByteArray("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));

  std::map<int, QByteArray> quant;    // by table number
  std::map<int, QByteArray> huffman;  // by class << 4 | number
  std::vector<QByteArray> frames;     // SOF0 payloads
  int scans = 0;
  for (const Segment& s : segments) {
    const bool otherFrame = s.marker >= 0xC1 && s.marker <= 0xCF && s.marker != 0xC4 &&
                            s.marker != 0xC8 && s.marker != 0xCC;
    EXPECT_FALSE(otherFrame) << "frame type " << std::hex << s.marker << " is not baseline";
    EXPECT_NE(s.marker, 0xDD) << "restart interval defined";
    if (s.marker == 0xC0) frames.push_back(s.payload);
    if (s.marker == 0xDA) {
      ++scans;
      EXPECT_EQ(s.restarts, 0);
    }
    for (qsizetype i = 0; s.marker == 0xDB && i < s.payload.size(); i += 65) {
      EXPECT_EQ(Byte(s.payload, i) >> 4, 0) << "8-bit quantisation values";
      quant[Byte(s.payload, i) & 15] = s.payload.mid(i + 1, 64);
    }
    for (qsizetype i = 0; s.marker == 0xC4 && i < s.payload.size();) {
      int symbols = 0;
      for (int n = 1; n <= 16; ++n) symbols += Byte(s.payload, i + n);
      huffman[Byte(s.payload, i)] = s.payload.mid(i + 1, 16 + symbols);
      i += 17 + symbols;
    }
  }
  EXPECT_EQ(scans, 1) << "sequential: one scan";

  ASSERT_EQ(quant.size(), 2u);
  EXPECT_EQ(quant[0], Quality90(kLuminanceQuant));
  EXPECT_EQ(quant[1], Quality90(kChrominanceQuant));

  ASSERT_EQ(huffman.size(), 4u);
  EXPECT_EQ(huffman[0x00], kDcLuminance);
  EXPECT_EQ(huffman[0x01], kDcChrominance);
  EXPECT_EQ(huffman[0x10], kAcLuminance);
  EXPECT_EQ(huffman[0x11], kAcChrominance);

  // 8 bits, the client area's height and width, Y 2x2 with table 0, Cb and
  // Cr 1x1 with table 1.
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].size(), 15);
  EXPECT_EQ(Byte(frames[0], 0), 8);
  EXPECT_EQ(Word(frames[0], 1), form->height());
  EXPECT_EQ(Word(frames[0], 3), form->width());
  EXPECT_EQ(frames[0].mid(5), QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10));
}

TEST_F(SnapshotTest, PictureIsAsLargeAsTheClientArea) {
  for (int width : {317, 420}) {
    form->SetClientSize(width, 94);
    form->PictureWriter().Save();
    EXPECT_EQ(Decode(ReadAll(Picture())).size(), QSize(width, 94));
  }
}

TEST_F(SnapshotTest, PictureFollowsTheWindowWidenedForASecondSensor) {
  const int narrow = form->width();
  form->OnSecondSensor();
  ASSERT_EQ(form->OuterWidth(), 420);
  form->PictureWriter().Save();
  const QImage widened = Decode(ReadAll(Picture()));
  EXPECT_EQ(widened.size(), form->size());
  EXPECT_EQ(widened.width(), narrow + 420 - 317);
  // The second reading is in it.
  EXPECT_LT(MeanDifference(widened, Expected(), widened.rect()), 0.5);
  EXPECT_GT(MaxDeviation(widened, form->sensor2Reading->geometry(),
                         form->palette().color(QPalette::Window)),
            60);
}

// ---------------------------------------------------------------- what it shows

TEST_F(SnapshotTest, PictureLeavesOutTheSetButtonAndLinksWhichStayInTheWindow) {
  for (QWidget* w : LeftOut()) ASSERT_TRUE(w->isVisible());
  const QImage without = Rendered(false);
  const QImage with = Rendered(true);

  form->PictureWriter().Save();
  const QImage picture = Decode(ReadAll(Picture()));
  ASSERT_EQ(picture.size(), form->size());

  const QColor background = form->palette().color(QPalette::Window);
  for (QWidget* w : LeftOut()) {
    EXPECT_TRUE(w->isVisible()) << w->metaObject()->className();
    const QRect area = w->geometry();
    // JPEG blurs edges a little; the controls' own strokes differ far more.
    EXPECT_LE(MaxDeviation(picture, area, background), 12) << area.x() << "," << area.y();
    EXPECT_GT(MaxDeviation(with, area, background), 60) << "control draws nothing here";
  }
  // The rest of the window is all there: the readings, the captions and
  // the set-point box, its digits in red.
  EXPECT_LT(MeanDifference(picture, Expected(), picture.rect()), 0.5);
  int red = 0;
  const QRect setPoint = form->setPointBox->geometry();
  for (int y = setPoint.top(); y <= setPoint.bottom(); ++y) {
    for (int x = setPoint.left(); x <= setPoint.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
    }
  }
  EXPECT_GT(red, 100);
}

// Records the hides and shows of the three controls as they happen.
class VisibilityLog : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) log.push_back("hide " + watched->objectName());
    if (event->type() == QEvent::Show) log.push_back("show " + watched->objectName());
    return false;
  }
  std::vector<QString> log;
};

TEST_F(SnapshotTest, HidesAndShowsInOrderWithoutHandlingMessagesBetween) {
  VisibilityLog visibility;
  const char* names[] = {"Button1", "Label4", "Label7"};
  for (int i = 0; i < 3; ++i) {
    LeftOut()[i]->setObjectName(QString::fromLatin1(names[i]));
    LeftOut()[i]->installEventFilter(&visibility);
  }
  // A message queued before the snapshot runs after it, never while the
  // controls are hidden.
  std::vector<bool> buttonVisibleWhenHandled;
  QMetaObject::invokeMethod(
      form.get(), [&] { buttonVisibleWhenHandled.push_back(form->setButton->isVisible()); },
      Qt::QueuedConnection);

  form->PictureWriter().Save();
  EXPECT_TRUE(buttonVisibleWhenHandled.empty());
  QApplication::processEvents();
  EXPECT_EQ(buttonVisibleWhenHandled, std::vector<bool>{true});
  EXPECT_EQ(visibility.log, (std::vector<QString>{"hide Button1", "hide Label4", "hide Label7",
                                                  "show Button1", "show Label4", "show Label7"}));
}

TEST_F(SnapshotTest, KeyboardFocusStaysOnTheSetButton) {
  QApplication::setActiveWindow(form.get());
  form->setButton->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), form->setButton);
  form->PictureWriter().Save();
  EXPECT_EQ(QApplication::focusWidget(), form->setButton);
}

TEST_F(SnapshotTest, CoveredWindowGivesTheSamePicture) {
  form->PictureWriter().Save();
  const QByteArray uncovered = ReadAll(Picture());

  QWidget cover;
  cover.setAttribute(Qt::WA_ShowWithoutActivating);
  cover.setAutoFillBackground(true);
  QPalette black = cover.palette();
  black.setColor(QPalette::Window, Qt::black);
  cover.setPalette(black);
  cover.setGeometry(form->geometry().adjusted(-10, -10, 10, 10));
  cover.show();
  cover.raise();
  // Covered, but still the active window, so that the set-point box looks
  // the same (focus frame and text cursor).
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  QApplication::processEvents();
  ASSERT_TRUE(cover.isVisible());

  form->PictureWriter().Save();
  const QImage covered = Decode(ReadAll(Picture()));
  EXPECT_LT(MeanDifference(covered, Decode(uncovered), covered.rect()), 0.5);
}

// ---------------------------------------------------------------- colours

TEST(SnapshotEncoding, ColoursAndRowOrderSurviveFromAnyImageFormat) {
  // 16-pixel squares, so that each holds whole colour blocks after 2x2
  // sampling and the middles are free of edge blur.
  const QColor colours[2][4] = {{Qt::red, QColor(0, 128, 0), Qt::blue, Qt::white},
                                {Qt::black, Qt::yellow, Qt::cyan, QColor(240, 240, 240)}};
  QImage source(64, 32, QImage::Format_RGB32);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 4; ++col)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          source.setPixelColor(col * 16 + x, row * 16 + y, colours[row][col]);

  for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied,
                                QImage::Format_RGB888, QImage::Format_BGR888}) {
    QByteArray jpeg;
    ASSERT_TRUE(outputs::EncodeSnapshotJpeg(source.convertToFormat(format), jpeg)) << format;
    const QImage decoded = Decode(jpeg);
    ASSERT_EQ(decoded.size(), source.size());
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 4; ++col)
        EXPECT_LE(MaxDeviation(decoded, QRect(col * 16 + 4, row * 16 + 4, 8, 8), colours[row][col]),
                  6)
            << "format " << format << ", square " << row << "," << col;
  }
}

TEST(SnapshotEncoding, RefusedImagesFailQuietlyWithoutEndingTheProcess) {
  for (const QImage& image :
       {QImage(), QImage(65501, 1, QImage::Format_RGB32), QImage(1, 65501, QImage::Format_RGB32)}) {
    QByteArray jpeg("stale");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(outputs::EncodeSnapshotJpeg(image, jpeg))
        << image.width() << "x" << image.height();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(jpeg.isEmpty());
  }
}

// ---------------------------------------------------------------- the folder

TEST_F(SnapshotTest, SpecialFolderIsTheUsersDataFolderOrEmpty) {
  const platform::SystemServices system;
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  EXPECT_EQ(system.DataFolder(), data.path());
  // A data folder that does not exist is named all the same, not created.
  const QString missing = data.path() + QStringLiteral("/missing");
  qputenv("XDG_DATA_HOME", QFile::encodeName(missing));
  EXPECT_EQ(system.DataFolder(), missing);
  EXPECT_FALSE(QFileInfo::exists(missing));
  if (saved.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", saved);
  }

  folder.clear();  // the lookup fails
  EXPECT_EQ(context->system.DataFolder(), QString());
}

TEST_F(SnapshotTest, FailedLookupTriesTheRootFolder) {
  folder.clear();
  // An empty capture fails the encoding, so nothing is written to "/" here;
  // the path is what the lookup's failure decides.
  SetSnapshotCapture([](platform::Form&) { return QImage(); });
  form->PictureWriter().Save();
  EXPECT_EQ(form->PictureWriter().Path(), QStringLiteral("/Webpict.jpg"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, platform::BoxKind::Plain);
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Quorvin"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("Didnt work"));
}

// ---------------------------------------------------------------- replacing the file

TEST_F(SnapshotTest, ReplacesThePictureWholeKeepingItsPermissions) {
  const QByteArray old("the old picture");
  WriteAll(Picture(), old);
  ASSERT_EQ(chmod(QFile::encodeName(Picture()).constData(), 0640), 0);
  // A reader that has the old picture open goes on reading all of it.
  const int reader = open(QFile::encodeName(Picture()).constData(), O_RDONLY);
  ASSERT_GE(reader, 0);

  form->PictureWriter().Save();
  EXPECT_TRUE(boxes.empty());
  const QByteArray jpeg = ReadAll(Picture());
  EXPECT_TRUE(jpeg.startsWith("\xff\xd8") && jpeg.endsWith("\xff\xd9"));
  EXPECT_EQ(Mode(Picture()), 0640u);
  EXPECT_EQ(Entries(data.path()), QStringList{QStringLiteral("Webpict.jpg")});

  char buffer[64] = {};
  EXPECT_EQ(read(reader, buffer, sizeof buffer), old.size());
  EXPECT_EQ(QByteArray(buffer, old.size()), old);
  close(reader);

  // Every refresh replaces it again and leaves no other file.
  form->PictureWriter().Save();
  form->PictureWriter().Save();
  EXPECT_EQ(ReadAll(Picture()), jpeg);
  EXPECT_EQ(Entries(data.path()), QStringList{QStringLiteral("Webpict.jpg")});
}

TEST_F(SnapshotTest, LinkToThePictureStaysALink) {
  ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("web")));
  const QString target = data.path() + QStringLiteral("/web/live.jpg");
  WriteAll(target, "old");
  ASSERT_TRUE(QFile::link(target, Picture()));

  form->PictureWriter().Save();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(QFileInfo(Picture()).isSymLink());
  EXPECT_TRUE(ReadAll(target).startsWith("\xff\xd8"));
  EXPECT_EQ(Entries(data.path() + QStringLiteral("/web")), QStringList{QStringLiteral("live.jpg")});
}

// A link at the picture's name that another user planted is not followed:
// the file it points to stays as it was, nothing is made beside it, and the
// reason is said on standard error once, not at every refresh.
TEST_F(SnapshotTest, AnotherUsersLinkAtThePictureIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("victim")));
  const QString target = data.path() + QStringLiteral("/victim/thesis.txt");
  WriteAll(target, "the victim's own");
  ASSERT_TRUE(QFile::link(target, Picture()));
  ASSERT_EQ(lchown(QFile::encodeName(Picture()).constData(), nobody ? nobody->pw_uid : 65534,
                   static_cast<gid_t>(-1)),
            0);

  std::fflush(stderr);
  const int saved = dup(2);
  QTemporaryFile said;
  ASSERT_TRUE(said.open());
  dup2(said.handle(), 2);
  for (int refresh = 0; refresh < 3; ++refresh) form->PictureWriter().Save();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);

  EXPECT_EQ(ReadAll(target), "the victim's own");
  EXPECT_EQ(Entries(data.path() + QStringLiteral("/victim")),
            QStringList{QStringLiteral("thesis.txt")});
  EXPECT_EQ(Entries(data.path()),
            (QStringList{QStringLiteral("Webpict.jpg"), QStringLiteral("victim")}));
  EXPECT_EQ(BoxTexts().size(), 3u);
  const QStringList lines = QString::fromLocal8Bit(ReadAll(said.fileName()))
                                .split(u'\n')
                                .filter(QStringLiteral("Webpict.jpg"));
  ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("owned by user"))) << lines[0].toStdString();
}

struct FailureCase {
  const char* name;
  std::function<void(SnapshotTest&)> arrange;
};

class SnapshotFailureTest : public SnapshotTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// Each failure: one "Didnt work", the old picture as it was, no file left
// behind, and the refresh goes on.
TEST_P(SnapshotFailureTest, ShowsDidntWorkOnceAndLeavesTheOldPicture) {
  const QByteArray old("the old picture");
  WriteAll(Picture(), old);
  GetParam().arrange(*this);
  const mode_t mode = Mode(Picture());
  const QStringList before = Entries(data.path());

  form->PictureWriter().Save();
  EXPECT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("Didnt work")});
  EXPECT_EQ(ReadAll(Picture()), old);
  EXPECT_EQ(Mode(Picture()), mode);
  EXPECT_EQ(Entries(data.path()), before);
  for (QWidget* w : LeftOut()) EXPECT_TRUE(w->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Snapshot, SnapshotFailureTest,
    ::testing::Values(
        FailureCase{"ReadOnlyPicture",
                    [](SnapshotTest& t) {
                      ASSERT_EQ(chmod(QFile::encodeName(t.Picture()).constData(), 0444), 0);
                    }},
        FailureCase{"FolderCannotBeMade",
                    [](SnapshotTest& t) {
                      // A file stands where the folder would be made.
                      WriteAll(t.data.path() + QStringLiteral("/file"), "not a folder");
                      t.folder = t.data.path() + QStringLiteral("/file/share");
                    }},
        FailureCase{"PictureNameTakenByAFolder",
                    [](SnapshotTest& t) {
                      t.folder = t.data.path() + QStringLiteral("/sub");
                      ASSERT_TRUE(QDir().mkpath(t.folder + QStringLiteral("/Webpict.jpg")));
                    }},
        FailureCase{"EncoderRefusesTheImage",
                    [](SnapshotTest& t) {
                      t.SetSnapshotCapture(
                          [](platform::Form&) { return QImage(70000, 1, QImage::Format_RGB32); });
                    }},
        FailureCase{"EmptyCapture",
                    [](SnapshotTest& t) {
                      t.SetSnapshotCapture([](platform::Form&) { return QImage(); });
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A write cut short (a full disk, a file size limit) is a failure too: the
// half-written file goes, the old picture stays.
TEST_F(SnapshotTest, ShortWriteLeavesTheOldPictureAndNoTemporaryFile) {
  const QByteArray old("the old picture");
  WriteAll(Picture(), old);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  form->PictureWriter().Save();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("Didnt work")});
  EXPECT_EQ(ReadAll(Picture()), old);
  EXPECT_EQ(Entries(data.path()), QStringList{QStringLiteral("Webpict.jpg")});
}

// A fresh account has no data folder yet: it is made private, with any
// folder above it that is missing, and the picture goes there.
TEST_F(SnapshotTest, MissingFolderIsMadePrivate) {
  folder = data.path() + QStringLiteral("/home/.local/share");
  form->PictureWriter().Save();
  EXPECT_EQ(form->PictureWriter().Path(), folder + QStringLiteral("/Webpict.jpg"));
  EXPECT_TRUE(ReadAll(form->PictureWriter().Path()).startsWith("\xff\xd8"));
  for (const QString& made : {data.path() + QStringLiteral("/home"), folder}) {
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(made).constData(), &st), 0) << made.toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made.toStdString();
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SnapshotTest, DidntWorkDoesNotPileUpWhileOpen) {
  const QByteArray old("the old picture");
  WriteAll(Picture(), old);
  const QByteArray path = QFile::encodeName(Picture());
  ASSERT_EQ(chmod(path.constData(), 0444), 0);

  // Refreshes while the box is open: a failing one shows nothing more, a
  // working one replaces the picture.
  QByteArray savedWhileOpen;
  whileBoxOpen = [&] {
    whileBoxOpen = nullptr;
    form->PictureWriter().Save();
    form->PictureWriter().Save();
    EXPECT_EQ(ReadAll(Picture()), old);
    ASSERT_EQ(chmod(path.constData(), 0644), 0);
    form->PictureWriter().Save();
    savedWhileOpen = ReadAll(Picture());
  };
  form->PictureWriter().Save();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(savedWhileOpen.startsWith("\xff\xd8"));

  // Closed: the next failure shows it again.
  ASSERT_EQ(chmod(path.constData(), 0444), 0);
  form->PictureWriter().Save();
  EXPECT_EQ(BoxTexts(),
            (std::vector<QString>{QStringLiteral("Didnt work"), QStringLiteral("Didnt work")}));
}

TEST_F(SnapshotTest, FailedCaptureShowsTheControlsAgainAndPassesTheError) {
  WriteAll(Picture(), "old");
  SetSnapshotCapture([](platform::Form& f) -> QImage {
    EXPECT_FALSE(static_cast<app::MainWindow&>(f).setButton->isVisible());
    throw platform::Exception(QStringLiteral("Out of system resources"));
  });
  EXPECT_THROW(form->PictureWriter().Save(), platform::Exception);
  for (QWidget* w : LeftOut()) EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ReadAll(Picture()), "old");
}

}  // namespace
