#include "platform/display/PngEncoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <QThread>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrin {

namespace {

// ISA-L's level 1 deflates a 1568x882 screenshot in about 3 ms, where zlib's fastest level takes
// about 20 and libdeflate's about 10, for a stream some 15% larger than zlib's. Row filters made
// every screen image tried larger at this level, so each row carries filter type 0 (none).
constexpr uint32_t kDeflateLevel = 1;

// Rows go to the compressor through one small buffer per band that stays in the cache: fresh
// pages for a whole-image copy cost more than the compression itself on a loaded machine.
constexpr std::size_t kBandBytes = 96 * 1024;
// More bands than this gained nothing measurable on a 1568x882 image; fewer rows per band than
// this are not worth a thread.
constexpr int kMaxBands = 4;
constexpr int kMinBandRows = 64;

void putBigEndian(char* at, uint32_t value) {
  at[0] = static_cast<char>(value >> 24);
  at[1] = static_cast<char>(value >> 16);
  at[2] = static_cast<char>(value >> 8);
  at[3] = static_cast<char>(value);
}

// Writes the length, type and CRC of a chunk whose data already follows the 8 bytes at at.
void sealChunk(QByteArray& out, qsizetype at, const char type[4], uint32_t dataLength) {
  char* p = out.data() + at;
  putBigEndian(p, dataLength);
  std::memcpy(p + 4, type, 4);
  // The CRC covers the type and the data, not the length.
  const uint32_t crc =
      crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(p + 4), 4 + static_cast<uint64_t>(dataLength));
  char tail[4];
  putBigEndian(tail, crc);
  out.append(tail, 4);
}

void appendChunk(QByteArray& out, const char type[4], const char* data, uint32_t dataLength) {
  const qsizetype at = out.size();
  out.append(8, '\0');
  if (dataLength) out.append(data, dataLength);
  sealChunk(out, at, type, dataLength);
}

// One band's rows as raw deflate blocks ending byte-aligned (an empty stored block, with no
// look-back into earlier bands), or as the stream's final blocks for the last band; with their
// Adler-32, for the zlib trailer.
class BandDeflater {
 public:
  explicit BandDeflater(bool last)
      : last_(last), stream_(std::make_unique<isal_zstream>()), levelBuffer_(ISAL_DEF_LVL1_DEFAULT) {
    isal_deflate_init(stream_.get());
    stream_->level = kDeflateLevel;
    stream_->level_buf = levelBuffer_.data();
    stream_->level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
    stream_->gzip_flag = IGZIP_DEFLATE;
  }

  // False when the compressor fails.
  bool write(const unsigned char* data, std::size_t length, bool end) {
    adler_ = isal_adler32(adler_, data, length);
    stream_->next_in = const_cast<unsigned char*>(data);
    stream_->avail_in = static_cast<uint32_t>(length);
    stream_->end_of_stream = end && last_ ? 1 : 0;
    stream_->flush = end && !last_ ? FULL_FLUSH : NO_FLUSH;
    if (out_.isEmpty()) out_.resize(static_cast<qsizetype>(length / 4) + 4096);
    while (true) {
      stream_->next_out = reinterpret_cast<unsigned char*>(out_.data()) + stream_->total_out;
      stream_->avail_out = static_cast<uint32_t>(out_.size() - static_cast<qsizetype>(stream_->total_out));
      if (isal_deflate(stream_.get()) != COMP_OK) return false;
      bool done = stream_->avail_in == 0;
      if (end && last_) done = stream_->internal_state.state == ZSTATE_END;
      else if (end) done = done && stream_->avail_out > 0;
      if (done) return true;
      // Out of room: noise can come out a little larger than it went in.
      if (stream_->avail_out == 0) out_.resize(out_.size() + out_.size() / 2);
    }
  }

  QByteArray take() {
    out_.resize(static_cast<qsizetype>(stream_->total_out));
    return std::move(out_);
  }
  uint32_t adler() const { return adler_; }

 private:
  bool last_;
  std::unique_ptr<isal_zstream> stream_;
  std::vector<unsigned char> levelBuffer_;
  QByteArray out_;
  uint32_t adler_ = 1;
};

// Rows [begin, end) compressed a band buffer at a time; false in ok when anything failed.
struct Band {
  int begin = 0;
  int end = 0;
  bool ok = false;
  QByteArray deflated;
  uint32_t adler = 1;
  std::size_t rawBytes = 0;
};

void deflateBand(Band& band, bool last, std::size_t rowBytes, const std::function<PngRowWriter()>& newRowWriter) {
  const PngRowWriter row = newRowWriter();
  BandDeflater deflater(last);
  const int bufferRows = static_cast<int>(std::max<std::size_t>(1, kBandBytes / (rowBytes + 1)));
  std::vector<unsigned char> buffer(static_cast<std::size_t>(bufferRows) * (rowBytes + 1));
  for (int y0 = band.begin; y0 < band.end; y0 += bufferRows) {
    const int rows = std::min(bufferRows, band.end - y0);
    for (int i = 0; i < rows; ++i) {
      unsigned char* line = buffer.data() + static_cast<std::size_t>(i) * (rowBytes + 1);
      line[0] = 0;  // filter type: none
      row(y0 + i, line + 1);
    }
    const std::size_t length = static_cast<std::size_t>(rows) * (rowBytes + 1);
    if (!deflater.write(buffer.data(), length, y0 + rows == band.end)) return;
    band.rawBytes += length;
  }
  band.adler = deflater.adler();
  band.deflated = deflater.take();
  band.ok = true;
}

}  // namespace

std::optional<QByteArray> encodeFastPng(QSize size, bool alpha, const std::function<PngRowWriter()>& newRowWriter) {
  if (size.isEmpty()) return std::nullopt;
  const std::size_t rowBytes = static_cast<std::size_t>(size.width()) * (alpha ? 4 : 3);

  // Horizontal bands are made and compressed at once, one per core up to four; their streams
  // join into one because each ends byte-aligned and looks back into none before it.
  const int bandCount = std::clamp(std::min(QThread::idealThreadCount(), size.height() / kMinBandRows), 1, kMaxBands);
  std::vector<Band> bands(static_cast<std::size_t>(bandCount));
  for (int i = 0; i < bandCount; ++i) {
    bands[static_cast<std::size_t>(i)].begin = size.height() * i / bandCount;
    bands[static_cast<std::size_t>(i)].end = size.height() * (i + 1) / bandCount;
  }
  {
    std::vector<std::thread> helpers;
    for (int i = 1; i < bandCount; ++i) {
      Band& band = bands[static_cast<std::size_t>(i)];
      try {
        helpers.emplace_back(deflateBand, std::ref(band), i == bandCount - 1, rowBytes, std::cref(newRowWriter));
      } catch (const std::system_error&) {
        // No thread to be had: this one does the band.
        deflateBand(band, i == bandCount - 1, rowBytes, newRowWriter);
      }
    }
    deflateBand(bands[0], bandCount == 1, rowBytes, newRowWriter);
    for (std::thread& helper : helpers) helper.join();
  }
  qsizetype deflatedBytes = 0;
  uint32_t adler = 1;
  for (const Band& band : bands) {
    if (!band.ok) return std::nullopt;
    deflatedBytes += band.deflated.size();
    adler = static_cast<uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes)));
  }
  // The zlib stream: its header (deflate, 32 KiB window, fastest), the bands, the Adler-32.
  const qsizetype idatBytes = 2 + deflatedBytes + 4;
  // A chunk's length is at most 2^31 - 1.
  if (idatBytes > std::numeric_limits<int32_t>::max()) return std::nullopt;

  QByteArray png;
  png.reserve(8 + 25 + 12 + idatBytes + 12);
  png.append("\x89PNG\r\n\x1a\n", 8);
  char header[13];
  putBigEndian(header, static_cast<uint32_t>(size.width()));
  putBigEndian(header + 4, static_cast<uint32_t>(size.height()));
  header[8] = 8;              // bits per sample
  header[9] = alpha ? 6 : 2;  // colour type: RGBA or RGB
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
  appendChunk(png, "IHDR", header, sizeof header);

  const qsizetype idat = png.size();
  png.append(8, '\0');
  png.append("\x78\x01", 2);
  for (const Band& band : bands) png.append(band.deflated);
  char trailer[4];
  putBigEndian(trailer, adler);
  png.append(trailer, 4);
  sealChunk(png, idat, "IDAT", static_cast<uint32_t>(idatBytes));
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

std::optional<QByteArray> encodeFastPng(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const bool alpha = image.hasAlphaChannel();
  const QImage::Format rowFormat = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  // 32-bit images are converted a row at a time (no copy of the whole image); others, rare here,
  // first become 32-bit.
  const bool direct = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32 ||
                      image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == rowFormat;
  const QImage source = direct ? image : image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (source.isNull()) return std::nullopt;
  const std::size_t rowBytes = static_cast<std::size_t>(source.width()) * (alpha ? 4 : 3);
  return encodeFastPng(source.size(), alpha, [&]() -> PngRowWriter {
    return [&](int y, uchar* out) {
      // A view of one source row, converted to PNG's byte order (R, G, B[, A]) whatever the
      // machine's, alpha not premultiplied.
      const QImage line(source.constScanLine(y), source.width(), 1, source.bytesPerLine(), source.format());
      const QImage converted = line.format() == rowFormat ? line : line.convertToFormat(rowFormat);
      std::memcpy(out, converted.constScanLine(0), rowBytes);
    };
  });
}

}  // namespace kestrin
