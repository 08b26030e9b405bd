#include "platform/display/AreaDownscaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrin {

bool AreaDownscaler::handles(const QImage& source, QSize size) {
  return source.format() == QImage::Format_RGB32 && !size.isEmpty() && size.width() <= source.width() &&
         size.height() <= source.height();
}

AreaDownscaler::AreaDownscaler(const QImage& source, QSize size)
    : source_(source),
      size_(size),
      rows_(taps(source.height(), size.height())),
      columns_(taps(source.width(), size.width())),
      sums_(static_cast<std::size_t>(source.width()) * 4),
      rounded_(sums_.size()) {}

AreaDownscaler::Taps AreaDownscaler::taps(int source, int target) {
  Taps t;
  const double scale = static_cast<double>(source) / target;
  // Every tap lies inside the source, even where one output pixel spans all of it.
  t.count = std::min(source, static_cast<int>(std::ceil(scale)) + 1);
  t.first.resize(static_cast<std::size_t>(target));
  t.weights.assign(static_cast<std::size_t>(target) * t.count, 0);
  for (int i = 0; i < target; ++i) {
    const double begin = i * scale;
    const double end = std::min<double>(source, (i + 1) * scale);
    // A tap past the source's end weighs nothing; the first tap is pulled back so all stay inside.
    const int first = std::min(static_cast<int>(std::floor(begin)), std::max(0, source - t.count));
    t.first[static_cast<std::size_t>(i)] = first;
    uint16_t* w = &t.weights[static_cast<std::size_t>(i) * t.count];
    int sum = 0, largest = 0;
    for (int k = 0; k < t.count; ++k) {
      const double cover = std::max(0.0, std::min(end, first + k + 1.0) - std::max(begin, first + k + 0.0));
      w[k] = static_cast<uint16_t>(std::lround(cover / scale * 256));
      sum += w[k];
      if (w[k] > w[largest]) largest = k;
    }
    // Rounding must not change a flat colour: the weights sum to exactly 256.
    w[largest] = static_cast<uint16_t>(w[largest] + 256 - sum);
  }
  return t;
}

namespace {

// Vectors of the compiler's own (SSE2 or NEON under it), 16 bytes wide: with plain loops the
// byte-wise sums were not vectorized and the scaling took three times as long.
using Bytes8 = uint8_t __attribute__((vector_size(8)));
using Sums8 = uint16_t __attribute__((vector_size(16)));
using Pixel4 = uint8_t __attribute__((vector_size(4)));
using Channels4 = uint16_t __attribute__((vector_size(8)));

// sums = w * line (first) or sums += w * line, over bytes bytes.
void addWeighted(uint16_t* __restrict sums, const uchar* __restrict line, std::size_t bytes, uint16_t w, bool first) {
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    Bytes8 in;
    std::memcpy(&in, line + i, 8);
    Sums8 add = __builtin_convertvector(in, Sums8) * w;
    if (!first) {
      Sums8 had;
      std::memcpy(&had, sums + i, 16);
      add += had;
    }
    std::memcpy(sums + i, &add, 16);
  }
  for (; i < bytes; ++i) sums[i] = static_cast<uint16_t>((first ? 0 : sums[i]) + w * line[i]);
}

// Sums (256ths) to bytes, rounded.
void roundToBytes(const uint16_t* __restrict sums, uchar* __restrict bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Sums8 v;
    std::memcpy(&v, sums + i, 16);
    const Bytes8 b = __builtin_convertvector((v + 128) >> 8, Bytes8);
    std::memcpy(bytes + i, &b, 8);
  }
  for (; i < count; ++i) bytes[i] = static_cast<uchar>((sums[i] + 128) >> 8);
}

// RGB32 holds 0xffRRGGBB: bytes B, G, R, X on a little-endian machine, X, R, G, B on a big one.
constexpr int kRed = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 2 : 1;
constexpr int kGreen = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 1 : 2;
constexpr int kBlue = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 0 : 3;

// One output row from the rounded row: each pixel the weighted sum of count source pixels.
void sumColumns(const uchar* __restrict row, const int* __restrict first, const uint16_t* __restrict weights,
                int count, int width, uchar* __restrict out) {
  for (int x = 0; x < width; ++x) {
    const uchar* p = row + static_cast<std::size_t>(first[x]) * 4;
    const uint16_t* w = weights + static_cast<std::size_t>(x) * count;
    Channels4 total = {};
    for (int k = 0; k < count; ++k) {
      Pixel4 pixel;
      std::memcpy(&pixel, p + 4 * k, 4);
      total += __builtin_convertvector(pixel, Channels4) * w[k];
    }
    total = (total + 128) >> 8;
    out[0] = static_cast<uchar>(total[kRed]);
    out[1] = static_cast<uchar>(total[kGreen]);
    out[2] = static_cast<uchar>(total[kBlue]);
    out += 3;
  }
}

}  // namespace

void AreaDownscaler::rowRgb(int y, uchar* out) {
  const uint16_t* rowWeights = &rows_.weights[static_cast<std::size_t>(y) * rows_.count];
  const int firstRow = rows_.first[static_cast<std::size_t>(y)];
  const std::size_t bytes = static_cast<std::size_t>(source_.width()) * 4;
  // At most 256 x 255 per byte: the sums fit 16 bits.
  for (int k = 0; k < rows_.count; ++k)
    if (k == 0 || rowWeights[k]) addWeighted(sums_.data(), source_.constScanLine(firstRow + k), bytes, rowWeights[k], k == 0);
  // The columns are summed in 16-bit lanes (SSE2 multiplies those natively), so the rows' sums
  // are first rounded to bytes: at most one step of 255 off Qt's own smooth scaling.
  roundToBytes(sums_.data(), rounded_.data(), bytes);
  sumColumns(rounded_.data(), columns_.first.data(), columns_.weights.data(), columns_.count, size_.width(), out);
}

}  // namespace kestrin
