#include "platform/display/PngEncoder.h"

#include <png.h>

#include <csetjmp>

namespace kestrin {

namespace {

void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data),
                                                        static_cast<qsizetype>(length));
}

void noFlush(png_structp) {}

}  // namespace

std::optional<QByteArray> encodeFastPng(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const bool alpha = image.hasAlphaChannel();
  // 32-bit pixels as they lie in memory on a little-endian machine: B, G, R, A (or padding).
  const QImage pixels = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  QByteArray bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  // libpng reports its errors by a long jump back here; nothing with a destructor is made below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &bytes, appendToBytes, noFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width()), static_cast<png_uint_32>(pixels.height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) png_set_bgr(png);
  else if (alpha) png_set_swap_alpha(png);
  // RGB32's unused byte is dropped rather than written.
  if (!alpha) png_set_filler(png, 0, Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
  for (int y = 0; y < pixels.height(); ++y) png_write_row(png, pixels.constScanLine(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace kestrin
