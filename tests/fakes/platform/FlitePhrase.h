#pragma once
// Spoken phrases for recognition tests, rendered at run time: flite speaks the text, sox turns it
// into 16 kHz mono signed 16-bit WAV, optionally padded with silence to an exact length.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrin::test {

// Renders text with voice into dir/name.wav. seconds > 0 pads (or cuts) it to that length, the
// speech starting after lead seconds of silence. Returns the path, or nothing when a tool failed.
inline std::optional<QString> renderPhrase(const QString& dir, const QString& name, const QString& text,
                                           const QString& voice = QStringLiteral("slt"), double seconds = 0,
                                           double lead = 0.2) {
  const QString raw = dir + "/" + name + ".flite.wav";
  const QString out = dir + "/" + name + ".wav";
  if (QProcess::execute("flite", {"-voice", voice, "-t", text, "-o", raw}) != 0) return std::nullopt;
  QStringList args{raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", out, "pad", QString::number(lead)};
  if (seconds > 0) args << QString::number(seconds, 'f', 3) << "trim" << "0" << QString::number(seconds, 'f', 3);
  if (QProcess::execute("sox", args) != 0) return std::nullopt;
  return out;
}

// The samples of a 16-bit PCM WAV file (its "data" chunk).
inline std::vector<std::int16_t> readWavSamples(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = f.readAll();
  qsizetype pos = 12;
  while (pos + 8 <= all.size()) {
    const QByteArray id = all.mid(pos, 4);
    std::uint32_t size;
    std::memcpy(&size, all.constData() + pos + 4, 4);
    if (id == "data") {
      const qsizetype n = std::min<qsizetype>(size, all.size() - pos - 8) / 2;
      std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
      std::memcpy(samples.data(), all.constData() + pos + 8, std::size_t(n) * 2);
      return samples;
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace kestrin::test
