/*
 * Implements the locale-free text helpers. Each std::string overload converts UTF-8 with
 * toQString, calls the QString version and converts back with toStd, so trimming and grapheme work
 * is done once, in Qt. Grapheme counts and prefixes walk a QTextBoundaryFinder from one grapheme
 * boundary to the next. The byte-level UTF-8 functions rest on validSequenceAt, which checks one
 * sequence at a time. Number formatting uses std::to_chars, which ignores the locale; nan and the
 * infinities are spelt out first.
 */
#include "support/Text.h"

#include <QTextBoundaryFinder>
#include <charconv>
#include <cmath>

namespace kestrin::text {

QString trimmed(const QString& s) { return s.trimmed(); }  // QChar::isSpace covers Z*, \t-\r, NEL

std::string trimmed(std::string_view utf8) { return toStd(toQString(utf8).trimmed()); }

qsizetype graphemeCount(const QString& s) {
  // Empty text has no clusters, so no finder is built.
  if (s.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

qsizetype graphemeCount(std::string_view utf8) { return graphemeCount(toQString(utf8)); }

QString graphemePrefix(const QString& s, qsizetype n) {
  // A zero or negative n gives the empty string.
  if (n <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype count = 0;
  qsizetype pos = 0;
  while (count < n) {
    const qsizetype next = finder.toNextBoundary();
    // The string ran out first: "ab" with n = 5 finds boundaries 1 and 2, then -1, and returns all
    // of "ab".
    if (next == -1) return s;
    pos = next;
    ++count;
  }
  // pos is a grapheme boundary in UTF-16 units, so left() never splits a cluster or a surrogate
  // pair.
  return s.left(pos);
}

std::string graphemePrefix(std::string_view utf8, qsizetype n) { return toStd(graphemePrefix(toQString(utf8), n)); }

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid or cut short.
std::size_t validSequenceAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // lo and hi bound only the second byte. They narrow for lead bytes E0 and F0, which rejects
  // overlong forms, and for F4, which rejects code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1 and F5 to FF fall through to the final else and are rejected, as is a stray
  // continuation byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // E0 80 80 fails here because 0x80 is below lo = 0xA0.
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = validSequenceAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  // Valid input comes out with the same length, so this reserve is exact for it.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = validSequenceAt(bytes, i);
    // Only one byte is consumed per failure, so a truncated E2 82 at the end gives two U+FFFD: E2
    // is too short, and 82 is a bare continuation byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t utf8BoundaryAtOrBefore(std::string_view s, std::size_t limit) {
  if (limit >= s.size()) return s.size();
  std::size_t cut = limit;
  // Step back over continuation bytes (at most three) to the start of the sequence at the cut.
  for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++k) --cut;
  // The walk stops after three steps or at index 0. Still sitting on a continuation byte means the
  // bytes are not UTF-8, so limit is used as it stands. For "aé" (61 C3 A9) with limit 2, s[2] is
  // A9, the cut steps back to 1, and the result is 1.
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) return limit;  // not UTF-8 here; cut raw
  return cut;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string shortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // With no format argument, to_chars gives the shortest text that reads back to the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// The explicit length handles views with no terminating NUL and views that contain NUL bytes.
QString toQString(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::string toStd(const QString& s) { return s.toStdString(); }

}  // namespace kestrin::text
