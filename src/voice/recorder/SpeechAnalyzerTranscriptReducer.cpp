/*
 * Trims each segment and joins final ones with one space; each final result also drops the pending
 * partial one.
 */
#include "voice/recorder/SpeechAnalyzerTranscriptReducer.h"

namespace kestrin {

void SpeechAnalyzerTranscriptReducer::applyFinalized(const QString& text) {
  const QString normalized = normalizedTranscriptText(text);
  // A blank final segment adds nothing but still clears the partial text.
  if (!normalized.isEmpty()) finalizedText_ = joinTranscriptSegments(finalizedText_, normalized);
  volatileText_.clear();
}

QString SpeechAnalyzerTranscriptReducer::normalizedTranscriptText(const QString& text) { return text.trimmed(); }

QString SpeechAnalyzerTranscriptReducer::joinTranscriptSegments(const QString& first, const QString& second) {
  const QString a = normalizedTranscriptText(first);
  const QString b = normalizedTranscriptText(second);
  // For example " hi " and "there" give "hi there"; an empty side yields the other.
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  return a + QLatin1Char(' ') + b;
}

}  // namespace kestrin
