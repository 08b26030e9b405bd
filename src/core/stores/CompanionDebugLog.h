#pragma once
// The coordinator's in-memory debug log: the newest lines of what it did, oldest first, for a
// person reading a problem report. Nothing is written to disk.

#include <QString>
#include <QStringList>

namespace kestrin {

class CompanionDebugLog {
 public:
  static constexpr int kDefaultMaxLines = 40;
  static constexpr int kConciseMaxCharacters = 240;

  explicit CompanionDebugLog(int maxLines = kDefaultMaxLines) : maxLines_(maxLines) {}

  int maxLines() const { return maxLines_; }
  const QStringList& lines() const { return lines_; }

  // Trimmed; a blank line is kept as "(empty)"; the oldest lines go beyond maxLines.
  void append(const QString& line);

  // One line of at most maxCharacters characters followed by "..." when it was longer.
  static QString conciseLine(const QString& text, int maxCharacters = kConciseMaxCharacters);

  friend bool operator==(const CompanionDebugLog&, const CompanionDebugLog&) = default;

 private:
  int maxLines_;
  QStringList lines_;
};

}  // namespace kestrin
