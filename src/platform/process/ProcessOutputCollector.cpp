#include "platform/process/ProcessOutputCollector.h"

#include <string_view>

#include "support/Text.h"

namespace kestrin {

void ProcessOutputCollector::append(const QByteArray& data) {
  if (data.isEmpty()) return;
  if (truncated_ || data_.size() >= maxBytes_) {
    truncated_ = true;
    return;
  }
  const qsizetype room = maxBytes_ - data_.size();
  if (data.size() <= room) {
    data_.append(data);
    return;
  }
  // Look a few bytes past the limit so a character that straddles it is dropped whole; its
  // start may even lie in bytes kept from an earlier chunk.
  QByteArray window = data_ + data.left(room + 4);
  const std::size_t cut =
      text::utf8BoundaryAtOrBefore(std::string_view(window.constData(), window.size()), maxBytes_);
  window.truncate(static_cast<qsizetype>(cut));
  data_ = std::move(window);
  truncated_ = true;
}

QString ProcessOutputCollector::stringValue() const {
  QString text = QString::fromUtf8(data_);  // lenient: invalid bytes become U+FFFD
  if (truncated_) text += QStringLiteral("\n... output truncated ...");
  return text;
}

}  // namespace kestrin
