#pragma once
// The read-back engine over Qt TextToSpeech. The engine is built on first use (connecting to a
// speech service can take seconds), and with no engine installed speaking does nothing.

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/speech/SpeechSynthesizing.h"
#include "support/Clock.h"

class QTextToSpeech;
class QVoice;

namespace kestrin {

class QtSpeechSynthesizer final : public SpeechSynthesizing {
 public:
  // Time the engine is given after it reports on a new utterance before the next command.
  static constexpr std::chrono::milliseconds defaultSettleGrace{200};
  // Longest wait for that report; flite synthesises a long summary in well under this.
  static constexpr std::chrono::milliseconds defaultStartLimit{3000};

  // engineName: a Qt TextToSpeech engine ("speechd", "flite"), or empty for Qt's first choice.
  explicit QtSpeechSynthesizer(QString engineName = {}, Clock& clock = Clock::system(),
                               std::chrono::milliseconds settleGrace = defaultSettleGrace,
                               std::chrono::milliseconds startLimit = defaultStartLimit);
  ~QtSpeechSynthesizer() override;

  // Builds the engine now, so the first read-back does not pay for it. Safe to call repeatedly.
  void prewarm();
  // False when no engine could be built (after prewarm or first use).
  bool hasEngine();
  QString engineName();

  // Engines of destroyed synthesizers that wait to be disposed of safely.
  static std::size_t retiredEngineCount();
  // The engines Qt offers on this machine ("speechd", "flite", ...).
  static QStringList availableEngineNames();

  bool isSpeaking() const override;
  void stopImmediately() override;
  void speak(const QString& text, const std::optional<SpeechVoice>& voice) override;
  std::vector<SpeechVoice> installedVoices() override;

 private:
  struct Engine;
  Engine* engine();
  void handOver(const QString& text, const std::optional<QVoice>& voice);
  void engineReported();
  void settle();

  QString requestedEngine_;
  Clock& clock_;
  std::chrono::milliseconds settleGrace_;
  std::chrono::milliseconds startLimit_;
  bool tried_ = false;
  std::unique_ptr<Engine> engine_;
};

}  // namespace kestrin
