#pragma once

#include <QByteArray>
#include <QString>

namespace kestrin {

// Keeps the first 8000 bytes of one output stream of a child and throws the rest away, so a
// chatty child neither blocks on a full pipe nor fills memory.
class ProcessOutputCollector {
 public:
  static constexpr qsizetype kMaxBytes = 8000;

  explicit ProcessOutputCollector(qsizetype maxBytes = kMaxBytes) : maxBytes_(maxBytes) {}

  void append(const QByteArray& data);
  // The kept bytes as text, with "\n... output truncated ..." when something was thrown away.
  // The cut never splits a character, and a stray invalid byte becomes U+FFFD instead of
  // costing the whole stream.
  QString stringValue() const;
  bool isTruncated() const { return truncated_; }
  qsizetype size() const { return data_.size(); }

 private:
  qsizetype maxBytes_;
  QByteArray data_;
  bool truncated_ = false;
};

}  // namespace kestrin
