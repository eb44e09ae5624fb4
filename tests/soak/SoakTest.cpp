// One simulated day of refreshing (43,200 refreshes, 2 s apart, on the test
// clock) against the simulated module, with the real snapshot written at
// every refresh: the program's resident memory, open descriptors and Qt
// objects are the same at the end as after the first minute, every snapshot
// is a whole JPEG picture of the window, and the link carries nothing but
// the refresh's "*X01", one per refresh, in the protocol's order.
#include <dirent.h>
#include <malloc.h>
#include <setjmp.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <fstream>
#include <string>

// After <cstdio>: jpeglib.h uses FILE without declaring it.
#include <jpeglib.h>

#include "tests/support/Harness.h"
#include "tests/support/LinkChecker.h"

// Sizes in failure messages as width x height.
inline void PrintTo(const QSize& size, std::ostream* os) {
  *os << size.width() << " x " << size.height();
}

namespace {

constexpr int kRefreshesPerDay = 24 * 60 * 60 / 2;
constexpr int kRefreshesPerMinute = 30;

// Resident memory of this process, KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Bytes handed out by malloc and not yet freed, in every arena.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// The application's objects and every top-level widget with all it owns.
int QtObjects() {
  int n = static_cast<int>(qApp->findChildren<QObject*>().size());
  for (QWidget* widget : QApplication::topLevelWidgets())
    n += 1 + static_cast<int>(widget->findChildren<QObject*>().size());
  return n;
}

// libjpeg ends the process on a fatal error unless its error exit returns
// elsewhere; here it jumps back to the check, which then fails.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->back, 1);
}

void NoMessages(j_common_ptr) {}

// Decodes the whole picture; empty when it is not a complete baseline JPEG
// stream (SOI first, EOI last, every scanline there) without a warning.
QSize DecodedSize(const QByteArray& data) {
  if (data.size() < 4 || !data.startsWith("\xFF\xD8") || !data.endsWith("\xFF\xD9")) return {};
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JumpBack;
  error.mgr.output_message = NoMessages;
  if (setjmp(error.back)) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_finish_decompress(&cinfo);
  const QSize size(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  const bool warned = error.mgr.num_warnings != 0;
  jpeg_destroy_decompress(&cinfo);
  return warned ? QSize() : size;
}

// The file's bytes, empty when it cannot be read; the file is closed again.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Usage {
  long residentKiB;
  size_t heapBytes;
  int descriptors;
  int qtObjects;
};

class SoakTest : public QuorvinTest {
 protected:
  Usage Take() { return {ResidentKiB(), HeapInUse(), OpenDescriptors(), QtObjects()}; }
};

TEST_F(SoakTest, OneDayOfRefreshesWithASnapshotEach) {
  LinkChecker checker;
  bool started = false;
  long refreshFrames = 0;
  std::string wrongFrame;
  Driver().observer = [&](const DriverCall& call) {
    checker(call);
    if (!started || call.name != "FT_Write") return;
    if (call.bytes == "*X01\r")
      ++refreshFrames;
    else if (wrongFrame.empty())
      wrongFrame = call.bytes;
  };
  // The module behind the program keeps no frames in memory, as the driver
  // library's does; the observer above sees every one.
  Module().KeepTranscript(false);
  StartProgram();
  ASSERT_TRUE(form->Panel().RefreshTimer().Enabled());
  started = true;
  const QString picture = dataFolder.filePath(QStringLiteral("Webpict.jpg"));

  Usage afterMinute{};
  ino_t lastPicture = 0;
  for (int refresh = 1; refresh <= kRefreshesPerDay; ++refresh) {
    // From between two ticks to between the next two: one refresh.
    RunFor(2000);
    ASSERT_EQ(refreshFrames, refresh) << "a refresh missed or doubled";
    ASSERT_TRUE(wrongFrame.empty()) << "frame out of order: " << wrongFrame;
    ASSERT_TRUE(checker.faults.empty()) << checker.faults.front();
    // The calls are kept only for the observer: forgetting them keeps the
    // test's own memory from growing with the day.
    Driver().calls.clear();

    // A new picture replaced the old one at this refresh.
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(picture).constData(), &st), 0) << "refresh " << refresh;
    ASSERT_NE(st.st_ino, lastPicture) << "no new picture at refresh " << refresh;
    lastPicture = st.st_ino;
    // Every picture, whole, of the window's size.
    ASSERT_EQ(DecodedSize(ReadAll(picture)), form->size()) << "picture of refresh " << refresh;
    if (refresh == kRefreshesPerMinute) afterMinute = Take();
  }
  const Usage atEnd = Take();

  EXPECT_EQ(atEnd.descriptors, afterMinute.descriptors);
  EXPECT_EQ(atEnd.qtObjects, afterMinute.qtObjects);
  // Resident memory differs by the allocator's rounding and the pages it
  // keeps for later: well under 512 KiB.
  EXPECT_LE(atEnd.residentKiB - afterMinute.residentKiB, 512)
      << "after a minute " << afterMinute.residentKiB << " KiB, at the end " << atEnd.residentKiB
      << " KiB";
  // Resident memory misses a small leak that fills freed heap pages still
  // resident; the heap in use does not: one allocation lost a refresh (32
  // bytes at least) would be 1.3 MiB. What may differ is the size of a few
  // caches (glyphs of digits first shown later in the day): well under
  // 64 KiB.
  const long heapGrowth =
      static_cast<long>(atEnd.heapBytes) - static_cast<long>(afterMinute.heapBytes);
  EXPECT_LE(heapGrowth, 64 * 1024) << "heap in use grew by " << heapGrowth << " bytes";
  EXPECT_TRUE(boxes.empty());
  std::printf(
      "[ soak     ] resident %ld -> %ld KiB, heap in use %zu -> %zu bytes, descriptors %d -> %d, "
      "Qt objects %d -> %d\n",
      afterMinute.residentKiB, atEnd.residentKiB, afterMinute.heapBytes, atEnd.heapBytes,
      afterMinute.descriptors, atEnd.descriptors, afterMinute.qtObjects, atEnd.qtObjects);

  // The day ends as any run does: the stop frames, then nothing.
  started = false;
  form->close();
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(checker.stopped);
  EXPECT_TRUE(checker.faults.empty());
}

}  // namespace
