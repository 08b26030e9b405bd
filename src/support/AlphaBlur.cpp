/*
 * Blurs an 8-bit plane in place. boxWidths turns sigma into three odd box widths. For each width,
 * boxLine runs a sliding-window average along every row, then down every column, reusing one
 * scratch buffer. Reading each line into scratch first lets the results overwrite the line without
 * disturbing the sums.
 */
#include "support/AlphaBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kestrin {

namespace {

// Widths of three box blurs whose sequence comes closest to a Gaussian of `sigma`.
std::array<int, 3> boxWidths(double sigma) {
  constexpr int n = 3;
  // Worked through for sigma 2: ideal is sqrt(17), about 4.12, so lower becomes 3 (odd) and upper
  // 5. mIdeal is -24/-16, which is 1.5 and rounds to 2, giving widths {3, 3, 5}.
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double mIdeal = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
  const int m = static_cast<int>(std::lround(mIdeal));
  std::array<int, 3> widths{};
  for (int i = 0; i < n; ++i) widths[static_cast<std::size_t>(i)] = i < m ? lower : upper;
  return widths;
}

// One box blur of `radius` along `count` values `stride` apart.
void boxLine(unsigned char* line, int count, int stride, int radius, std::vector<int>& scratch) {
  scratch.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = line[i * stride];
  const int width = 2 * radius + 1;
  int sum = 0;
  // The first window holds indices 0 to radius; those before 0 count as 0.
  for (int i = 0; i <= std::min(radius, count - 1); ++i) sum += scratch[static_cast<std::size_t>(i)];
  for (int i = 0; i < count; ++i) {
    // The sum is always divided by the full width, adding half a width to round, so near the edges
    // the missing neighbours act as zeros.
    line[i * stride] = static_cast<unsigned char>((sum + width / 2) / width);
    const int in = i + radius + 1, out = i - radius;
    if (in < count) sum += scratch[static_cast<std::size_t>(in)];
    if (out >= 0) sum -= scratch[static_cast<std::size_t>(out)];
  }
}

}  // namespace

void blurAlphaPlane(unsigned char* bits, int width, int height, int bytesPerLine, double sigma) {
  if (!bits || sigma <= 0 || width <= 0 || height <= 0) return;
  std::vector<int> scratch;
  for (const int box : boxWidths(sigma)) {
    const int radius = (box - 1) / 2;
    // A width of 1 gives radius 0, which would change nothing, so that box is skipped.
    if (radius <= 0) continue;
    for (int y = 0; y < height; ++y) boxLine(bits + y * bytesPerLine, width, 1, radius, scratch);
    for (int x = 0; x < width; ++x) boxLine(bits + x, height, bytesPerLine, radius, scratch);
  }
}

}  // namespace kestrin
