#pragma once
// Folds an engine's partial and final results into one transcript: everything final so far,
// then the latest partial result, which the next result replaces.

#include <QString>

namespace kestrin {

class SpeechAnalyzerTranscriptReducer {
 public:
  void applyVolatile(const QString& text) { volatileText_ = normalizedTranscriptText(text); }
  void applyFinalized(const QString& text);
  QString currentTranscript() const { return joinTranscriptSegments(finalizedText_, volatileText_); }

  static QString normalizedTranscriptText(const QString& text);
  static QString joinTranscriptSegments(const QString& first, const QString& second);

 private:
  QString finalizedText_;
  QString volatileText_;
};

}  // namespace kestrin
