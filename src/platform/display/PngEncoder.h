#pragma once
// PNG bytes of a screen image, made for speed: the agent reads a screenshot once, so the pixel
// rows go unfiltered into one fast deflate stream and the chunks are written here. The output is
// an ordinary 8-bit RGB (or RGBA) PNG any reader takes.

#include <QByteArray>
#include <QImage>
#include <functional>
#include <optional>

namespace kestrin {

// Nothing for a null image or when compression fails. Images with an alpha channel keep it.
std::optional<QByteArray> encodeFastPng(const QImage& image);

// Writes row y of an image as width pixels of bytes R, G, B (and A, not premultiplied, with alpha).
using PngRowWriter = std::function<void(int y, uchar* out)>;

// The PNG of an image of size whose rows are made as they are needed, so no whole image is
// copied first. The rows are split into bands made on threads of their own at once: each band
// calls newRowWriter once on its thread (so a writer may keep scratch state) and its writer once
// per row of the band, top to bottom.
std::optional<QByteArray> encodeFastPng(QSize size, bool alpha, const std::function<PngRowWriter()>& newRowWriter);

}  // namespace kestrin
