#pragma once
// PNG bytes of a screen image, made for speed: the agent reads a screenshot once, so the encoder
// takes zlib's fastest level with no row filter. The default (every filter tried on each row, then
// level 6) cost thirty times the grab itself and made screen images hardly smaller. The output is
// an ordinary 8-bit RGB (or RGBA) PNG any reader takes.

#include <QByteArray>
#include <QImage>
#include <optional>

namespace kestrin {

// Nothing for a null image or when libpng fails. Images with an alpha channel keep it.
std::optional<QByteArray> encodeFastPng(const QImage& image);

}  // namespace kestrin
