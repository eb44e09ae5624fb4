#include "app/Snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared first
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <csetjmp>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "app/Quorvinunit.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/System.h"

QString SnapshotPath;

namespace {

const QString kFileName = QStringLiteral("Webpict.jpg");
const QString kDidntWork = QStringLiteral("Didnt work");
constexpr int kQuality = 90;

SnapshotCapture& Capture() {
  static SnapshotCapture capture;
  return capture;
}

// ---------------------------------------------------------------- encoding
//
// libjpeg reports a fatal error by calling error_exit, which by default
// prints and ends the process. Ours jumps back to the setjmp in Compress.
// Nothing between that setjmp and the jump may own a C++ object with a
// destructor, so Compress works on plain memory only; the QImage and
// QByteArray stay in EncodeSnapshotJpeg.

struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  jmp_buf jump;
};

[[noreturn]] void JumpOut(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  longjmp(err->jump, 1);
}

// Warnings and traces go nowhere: the program has no console to show them.
void Silent(j_common_ptr) {}

// Collects the stream in one malloc'd block that grows by doubling. It is
// the caller's to free, on success and on failure alike.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first: libjpeg sees only this part
  JOCTET* data;
  size_t capacity;
  size_t length;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->data;
  dest->pub.free_in_buffer = dest->capacity;
}

boolean GrowDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // libjpeg calls this only when the buffer is full.
  const size_t used = dest->capacity;
  auto* grown = static_cast<JOCTET*>(realloc(dest->data, used * 2));
  if (grown == nullptr) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest->data = grown;
  dest->capacity = used * 2;
  dest->pub.next_output_byte = grown + used;
  dest->pub.free_in_buffer = dest->capacity - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->length = dest->capacity - dest->pub.free_in_buffer;
}

// Everything libjpeg works on, in plain memory owned by the caller: a jump
// out of libjpeg leaves nothing behind that needs a destructor.
struct Encoder {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  MemoryDestination dest;  // its block allocated by the caller
};

// Encodes `height` rows of packed 8-bit RGB, `stride` bytes apart, into
// `enc->dest`. Returns false when libjpeg gave up; the destination then
// holds no stream.
bool Compress(Encoder* enc, const JSAMPLE* rgb, JDIMENSION width, JDIMENSION height,
              size_t stride) {
  jpeg_compress_struct* cinfo = &enc->cinfo;
  cinfo->err = jpeg_std_error(&enc->err.pub);
  enc->err.pub.error_exit = JumpOut;
  enc->err.pub.output_message = Silent;
  if (setjmp(enc->err.jump) != 0) {
    jpeg_destroy_compress(&enc->cinfo);
    enc->dest.length = 0;
    return false;
  }
  jpeg_create_compress(cinfo);

  enc->dest.pub.init_destination = InitDestination;
  enc->dest.pub.empty_output_buffer = GrowDestination;
  enc->dest.pub.term_destination = TermDestination;
  cinfo->dest = &enc->dest.pub;

  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // The defaults are the picture's format: JFIF 1.01 with density unit 0
  // and 1:1, YCbCr sampled 2x2/1x1/1x1, the standard Huffman tables, no
  // restart markers, no smoothing, sequential.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, kQuality, TRUE);
  cinfo->dct_method = JDCT_FLOAT;
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg only reads the rows, whatever its prototype says.
    JSAMPROW row = const_cast<JSAMPLE*>(rgb + cinfo->next_scanline * stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

// ---------------------------------------------------------------- the file

bool InSupplementaryGroup(gid_t gid) {
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// Whether the picture with status `st` may be replaced. A file
// whose write bits are all clear is read-only to everybody, the owner and
// root included: root passes every access() check, so the bits are read
// here. Otherwise the usual owner/group/other class decides.
bool MayReplace(const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  const uid_t uid = geteuid();
  if (uid == 0) return true;
  if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
  if (st.st_gid == getegid() || InSupplementaryGroup(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Replaces the file at `path` with `data` in one step: a reader finds the
// old picture or the new one, never part of one. False when it cannot; the
// old file is then as it was and no temporary file is left.
bool ReplaceFile(const QString& path, const QByteArray& data) {
  QByteArray target = QFile::encodeName(path);
  struct stat st;
  bool exists = lstat(target.constData(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // A link to the picture (into a web server's folder, say) stays a link:
    // the picture it points to is replaced.
    char resolved[PATH_MAX];
    if (realpath(target.constData(), resolved) == nullptr) return false;
    target = resolved;
    exists = stat(target.constData(), &st) == 0;
  }
  if (exists && (!S_ISREG(st.st_mode) || !MayReplace(st))) return false;

  // The temporary file sits next to the picture, so the rename stays within
  // one file system; the leading dot keeps it out of listings meanwhile.
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray();
  const QByteArray base = target.mid(slash + 1);
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary =
        folder + '.' + base + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = true;
  // The new picture keeps the old one's permissions; a first one gets the
  // umask's, as any new file.
  if (exists) ok = fchmod(fd, st.st_mode & 0777) == 0;
  ok = ok && WriteAll(fd, data.constData(), static_cast<size_t>(data.size()));
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.constData(), target.constData()) == 0;
  if (!ok) unlink(temporary.constData());
  return ok;
}

// ---------------------------------------------------------------- the box

bool boxOpen = false;

// While the box is open, refreshes go on and may fail again; they show
// nothing more, so boxes do not stack up one inside the other.
void ReportFailure() {
  if (boxOpen) return;
  boxOpen = true;
  struct Closed {
    ~Closed() { boxOpen = false; }
  } closed;
  platform::ShowMessage(kDidntWork);
}

// The controls left out of the picture: hidden in the order given, shown
// again when this goes out of scope, the capture's error included. The
// keyboard focus, which Qt moves on when its control is hidden, goes back.
class LeftOut {
 public:
  LeftOut(platform::TForm& form, std::initializer_list<QWidget*> controls) : form_(form) {
    focus_ = form.focusWidget();
    for (QWidget* control : controls) {
      if (control == nullptr || control->isHidden()) continue;
      control->hide();
      hidden_.push_back(control);
    }
  }
  ~LeftOut() {
    for (QWidget* control : hidden_) control->show();
    if (focus_ != nullptr && form_.focusWidget() != focus_ && focus_->isVisible() &&
        focus_->isEnabled())
      focus_->setFocus(Qt::OtherFocusReason);
  }
  LeftOut(const LeftOut&) = delete;
  LeftOut& operator=(const LeftOut&) = delete;

 private:
  platform::TForm& form_;
  QWidget* focus_;
  std::vector<QWidget*> hidden_;
};

}  // namespace

QString GetSpecialFolder(int csidl) {
  QString path;
  if (platform::SHGetFolderPath(nullptr, csidl, nullptr, 0, path) < 0) return QString();
  // The text ends at a NUL, as a C string would.
  const qsizetype nul = path.indexOf(QChar(u'\0'));
  if (nul >= 0) path.truncate(nul);
  return path;
}

bool EncodeSnapshotJpeg(const QImage& image, QByteArray& jpeg) {
  jpeg.clear();
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  Encoder enc{};
  // Room for a typical window picture, so that it rarely grows.
  enc.dest.capacity = 64 * 1024;
  enc.dest.data = static_cast<JOCTET*>(malloc(enc.dest.capacity));
  if (enc.dest.data == nullptr) return false;
  const bool ok =
      Compress(&enc, rgb.constBits(), static_cast<JDIMENSION>(rgb.width()),
               static_cast<JDIMENSION>(rgb.height()), static_cast<size_t>(rgb.bytesPerLine()));
  if (ok)
    jpeg = QByteArray(reinterpret_cast<const char*>(enc.dest.data), qsizetype(enc.dest.length));
  free(enc.dest.data);
  return ok;
}

void SetSnapshotCapture(SnapshotCapture capture) {
  Capture() = std::move(capture);
}

void SaveFormSnapshot(platform::TForm& form, std::initializer_list<QWidget*> hidden) {
  SnapshotPath = GetSpecialFolder(platform::CSIDL_LOCAL_APPDATA) + u'/' + kFileName;

  QImage image;
  {
    // Hiding, capturing and showing handle no message in between, so no
    // other handler sees the controls gone.
    LeftOut leftOut(form, hidden);
    image = Capture() ? Capture()(form) : form.GetFormImage();
  }

  QByteArray jpeg;
  if (!EncodeSnapshotJpeg(image, jpeg) || !ReplaceFile(SnapshotPath, jpeg)) ReportFailure();
}

void SaveWindowSnapshot() {
  SaveFormSnapshot(*Form1, {Form1->Button1, Form1->Label4, Form1->Label7});
}
