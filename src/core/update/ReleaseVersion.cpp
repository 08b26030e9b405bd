#include "core/update/ReleaseVersion.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace kestrin {

namespace {

// A whole decimal integer with an optional sign; anything else (or an overflow) counts as 0.
std::int64_t pieceValue(const QString& piece) {
  const std::string s = piece.toStdString();
  std::string_view digits(s);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -value : value;
}

}  // namespace

std::vector<std::int64_t> ReleaseVersion::components(const QString& version) {
  QString rest = version;
  if (rest.startsWith(QLatin1Char('v')) || rest.startsWith(QLatin1Char('V'))) rest.remove(0, 1);
  std::vector<std::int64_t> out;
  for (const QString& piece : rest.split(QLatin1Char('.'), Qt::SkipEmptyParts)) out.push_back(pieceValue(piece));
  return out;
}

bool ReleaseVersion::isNewer(const QString& version, const QString& other) {
  const auto a = components(version);
  const auto b = components(other);
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t x = i < a.size() ? a[i] : 0;
    const std::int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace kestrin
