#pragma once
// Blurs a plane of 8-bit coverage values the way soft shadows and glows spread: close to a
// Gaussian, by three box blurs across and three down. Plain bytes, so any layer that draws can
// use it on its own pictures.

namespace kestrin {

// Blurs `width` x `height` bytes, rows `bytesPerLine` apart, in place, like a Gaussian with a
// standard deviation of `sigma` pixels. Values beyond the edges count as 0.
void blurAlphaPlane(unsigned char* bits, int width, int height, int bytesPerLine, double sigma);

}  // namespace kestrin
