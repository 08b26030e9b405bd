/*
 * Speaks text in a voice chosen from the installed ones by the recognizer's dominant language,
 * cutting off any speech in progress; stopSpeaking only cuts off. voice is static, so it can pick
 * a voice without a client.
 */
#include "core/coordinator/SpeechOutputClient.h"

namespace kestrin {

SpeechOutputClient::SpeechOutputClient(SpeechSynthesizing& synthesizer, LanguageRecognizing& recognizer)
    : synthesizer_(synthesizer), recognizer_(recognizer) {}

void SpeechOutputClient::speak(const QString& text) {
  if (synthesizer_.isSpeaking()) synthesizer_.stopImmediately();
  // The installed voice list is fetched afresh on every call.
  synthesizer_.speak(text, voice(text, recognizer_, synthesizer_.installedVoices()));
}

void SpeechOutputClient::stopSpeaking() {
  if (synthesizer_.isSpeaking()) synthesizer_.stopImmediately();
}

std::optional<SpeechVoice> SpeechOutputClient::voice(const QString& text, LanguageRecognizing& recognizer,
                                                     const std::vector<SpeechVoice>& installedVoices) {
  const std::optional<QString> language = recognizer.dominantLanguage(text);
  if (!language || language->isEmpty()) return std::nullopt;
  for (const SpeechVoice& v : installedVoices) {
    // An exact match wins even when a voice with a longer code comes earlier in the list.
    if (v.languageCode == *language) return v;
  }
  // For example, "en" then matches "en-GB" but not "eng"; the dash keeps a longer language code
  // from matching.
  const QString prefix = *language + QLatin1Char('-');
  for (const SpeechVoice& v : installedVoices) {
    if (v.languageCode.startsWith(prefix) || v.languageCode == *language) return v;
  }
  return std::nullopt;
}

}  // namespace kestrin
