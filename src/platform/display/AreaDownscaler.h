#pragma once
// Shrinks an opaque 32-bit screen image by area averaging (each output pixel the mean of the
// source area it covers), one output row at a time, so no scaled copy of the image is made.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

namespace kestrin {

class AreaDownscaler {
 public:
  // Whether source can be shrunk to size here: Format_RGB32, and size no larger on either edge.
  static bool handles(const QImage& source, QSize size);

  // source must stay alive and unchanged while rows are read; see handles().
  AreaDownscaler(const QImage& source, QSize size);

  // Writes output row y (0 <= y < height) as width pixels of bytes R, G, B.
  void rowRgb(int y, uchar* out);

 private:
  // The source lines (or columns) one output line covers, and the weight of each, in 256ths.
  struct Taps {
    int count = 0;                  // taps per output line, the same for all (unused ones weigh 0)
    std::vector<int> first;         // per output line: its first source line
    std::vector<uint16_t> weights;  // per output line: count weights summing to 256
  };
  static Taps taps(int source, int target);

  const QImage& source_;
  QSize size_;
  Taps rows_;
  Taps columns_;
  // One output row's weighted source rows, 4 channels per pixel, then rounded to bytes.
  std::vector<uint16_t> sums_;
  std::vector<uchar> rounded_;
};

}  // namespace kestrin
