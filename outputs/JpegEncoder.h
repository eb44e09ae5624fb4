// The snapshot's JPEG encoder, over libjpeg.
#ifndef QUORVIN_OUTPUTS_JPEGENCODER_H
#define QUORVIN_OUTPUTS_JPEGENCODER_H

#include <QByteArray>
#include <QImage>

namespace outputs {

// Encodes `image` with libjpeg as the snapshot's JPEG stream: JFIF 1.01,
// aspect ratio 1:1, YCbCr with 2x2 luminance sampling, baseline, quality 90,
// the floating-point DCT and the standard Huffman tables. Any QImage format
// is taken; the picture has its colours, rows from the top. Returns false,
// with `jpeg` empty, when libjpeg refuses the image (empty, or more than
// 65500 pixels wide or high) or runs out of memory; it never writes to
// stderr and never ends the process. Reentrant; does not block.
bool EncodeSnapshotJpeg(const QImage& image, QByteArray& jpeg);

}  // namespace outputs

#endif
