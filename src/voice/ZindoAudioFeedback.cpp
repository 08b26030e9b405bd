/*
 * Cuts a result to its first sentence for reading aloud, capped in user-perceived characters with
 * an ellipsis.
 */
#include "voice/ZindoAudioFeedback.h"

#include "support/Text.h"

namespace kestrin {

QString ZindoAudioFeedback::firstSentence(const QString& text, int maxCharacters) {
  static const QString kSentenceMarks = QStringLiteral("。.!?！？");
  const QString ellipsis = QStringLiteral("…");
  QString sentence = text::trimmed(text);
  for (qsizetype i = 0; i < sentence.size(); ++i) {
    if (kSentenceMarks.contains(sentence.at(i))) {
      sentence.truncate(i + 1);
      break;
    }
  }
  if (maxCharacters < 1) return ellipsis;
  // With the cap at 5, "Hello world." (12 graphemes) becomes its first 4, "Hell", plus "…", five
  // in all.
  if (text::graphemeCount(sentence) <= maxCharacters) return sentence;
  return text::graphemePrefix(sentence, maxCharacters - 1) + ellipsis;
}

}  // namespace kestrin
