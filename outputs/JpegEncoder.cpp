#include "outputs/JpegEncoder.h"

#include <stdio.h>  // jpeglib.h needs FILE and size_t declared first
#include <stdlib.h>

#include <csetjmp>

#include <jerror.h>
#include <jpeglib.h>

namespace outputs {

namespace {

constexpr int kQuality = 90;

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

}  // namespace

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

}  // namespace outputs
