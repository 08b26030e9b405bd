#pragma once
// The speech engine under the read-back: installed voices, speaking with a chosen voice or the
// default one, and stopping at once. Implemented over the desktop's text-to-speech service.

#include <QString>
#include <optional>
#include <vector>

namespace kestrin {

struct SpeechVoice {
  QString id;            // the engine's own handle for the voice
  QString name;          // as the engine names it
  QString languageCode;  // BCP 47 style: "en-US", "de", "fr-CA"
  friend bool operator==(const SpeechVoice&, const SpeechVoice&) = default;
};

class SpeechSynthesizing {
 public:
  virtual ~SpeechSynthesizing() = default;
  virtual bool isSpeaking() const = 0;
  // Stops at once, mid-word.
  virtual void stopImmediately() = 0;
  // Speaks text with voice, or with the engine's default voice when there is none.
  virtual void speak(const QString& text, const std::optional<SpeechVoice>& voice) = 0;
  // Every installed voice, in the order the engine lists them.
  virtual std::vector<SpeechVoice> installedVoices() = 0;
};

}  // namespace kestrin
