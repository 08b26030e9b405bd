#pragma once
// Reads texts aloud in a voice of the language they are written in, cutting off whatever was
// being said. One client is shared by the coordinator and the audio feedback.

#include <optional>
#include <vector>

#include "platform/speech/LanguageRecognizing.h"
#include "platform/speech/SpeechSynthesizing.h"
#include "voice/cues/SpeechOutputing.h"

namespace kestrin {

class SpeechOutputClient final : public SpeechOutputing {
 public:
  // Both collaborators must outlive the client.
  SpeechOutputClient(SpeechSynthesizing& synthesizer, LanguageRecognizing& recognizer);

  void speak(const QString& text) override;
  void stopSpeaking() override;

  // The voice for text: one whose language code is exactly the text's language, else the first
  // installed one whose code starts with that language and "-"; nothing when the language is
  // unknown or no voice matches.
  static std::optional<SpeechVoice> voice(const QString& text, LanguageRecognizing& recognizer,
                                          const std::vector<SpeechVoice>& installedVoices);

 private:
  SpeechSynthesizing& synthesizer_;
  LanguageRecognizing& recognizer_;
};

}  // namespace kestrin
