#pragma once
// Chooses the transcription provider when the recorder is built, guided by the application's
// "VoiceTranscriptionProvider" setting. There is one provider, the on-device one, and every value
// of the setting (none included) selects it.

#include <QString>
#include <memory>
#include <optional>

#include "platform/speech/SpeechRecognizing.h"
#include "voice/recorder/ZindoTranscriptionProvider.h"

namespace kestrin {

// String settings the application was built with: properties set on the application object,
// then the "Info.ini" file beside the executable.
class AppBundleConfiguration {
 public:
  // The value trimmed, or nothing when it is absent, not text or only white space.
  static std::optional<QString> stringValue(const QString& key);
  // The same lookup over a given application property value and settings file.
  static std::optional<QString> stringValue(const QString& key, const QVariant& propertyValue,
                                            const QString& settingsFile);
};

class ZindoTranscriptionProviderFactory {
 public:
  static std::shared_ptr<ZindoTranscriptionProvider> makeDefaultProvider(std::shared_ptr<SpeechRecognizing> recognizer);
  static std::shared_ptr<ZindoTranscriptionProvider> makeProvider(const std::optional<QString>& preferredProviderRawValue,
                                                                  std::shared_ptr<SpeechRecognizing> recognizer);
};

}  // namespace kestrin
