#pragma once
// Speaks texts aloud and silences them. The coordinator and the audio feedback share one
// implementation, so a new read-back, a new recording and Stop all act on the same voice.

#include <QString>

namespace kestrin {

class SpeechOutputing {
 public:
  virtual ~SpeechOutputing() = default;
  // Returns at once; speech continues in the background and cuts off whatever was being said.
  virtual void speak(const QString& text) = 0;
  virtual void stopSpeaking() = 0;
};

}  // namespace kestrin
