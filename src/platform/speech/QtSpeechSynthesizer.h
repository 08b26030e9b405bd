#pragma once
// The read-back engine over Qt TextToSpeech. The engine is built on first use (connecting to a
// speech service can take seconds), and with no engine installed speaking does nothing.

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/SpeechSynthesizing.h"

class QTextToSpeech;
class QVoice;

namespace kestrin {

class QtSpeechSynthesizer final : public SpeechSynthesizing {
 public:
  // engineName: a Qt TextToSpeech engine ("speechd", "flite"), or empty for Qt's first choice.
  explicit QtSpeechSynthesizer(QString engineName = {});
  ~QtSpeechSynthesizer() override;

  // Builds the engine now, so the first read-back does not pay for it. Safe to call repeatedly.
  void prewarm();
  // False when no engine could be built (after prewarm or first use).
  bool hasEngine();
  QString engineName();

  bool isSpeaking() const override;
  void stopImmediately() override;
  void speak(const QString& text, const std::optional<SpeechVoice>& voice) override;
  std::vector<SpeechVoice> installedVoices() override;

 private:
  struct Engine;
  Engine* engine();

  QString requestedEngine_;
  bool tried_ = false;
  std::unique_ptr<Engine> engine_;
};

}  // namespace kestrin
