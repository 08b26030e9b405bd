/*
 * Resolves the provider setting and builds the transcription provider. stringValue looks first at
 * an application-object property named after the key, then at that key in an INI file beside the
 * executable, and either source counts only when it holds non-blank text. makeProvider parses the
 * setting but throws the parse away, so it always returns the speech-analyzer provider.
 * makeDefaultProvider adds the lookup and prints the chosen provider's display name to the
 * console.
 */
#include "voice/recorder/ZindoTranscriptionProviderFactory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include "support/ConsoleLine.h"
#include "voice/recorder/SpeechAnalyzerTranscriptionProvider.h"

namespace kestrin {

namespace {

// Only a variant that holds a QString counts. A number or any other type gives nothing, even one
// that would convert to text, and text that trims to empty gives nothing too.
std::optional<QString> trimmedText(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

enum class PreferredProvider { apple };

// Exact, case-sensitive match. makeProvider trims and lower-cases first, so " Apple " becomes
// "apple" and matches.
std::optional<PreferredProvider> preferredProvider(const QString& rawValue) {
  if (rawValue == QLatin1String("apple")) return PreferredProvider::apple;
  return std::nullopt;
}

}  // namespace

std::optional<QString> AppBundleConfiguration::stringValue(const QString& key, const QVariant& propertyValue,
                                                           const QString& settingsFile) {
  // The application property wins over the file. A non-blank property returns here and the file is
  // never opened.
  if (auto text = trimmedText(propertyValue)) return text;
  // An empty path, a missing path or a path that is not a regular file leaves the file source out.
  if (settingsFile.isEmpty() || !QFileInfo(settingsFile).isFile()) return std::nullopt;
  QSettings settings(settingsFile, QSettings::IniFormat);
  // A file that QSettings reports as unreadable or malformed yields nothing, not a partial value.
  if (settings.status() != QSettings::NoError) return std::nullopt;
  return trimmedText(settings.value(key));
}

std::optional<QString> AppBundleConfiguration::stringValue(const QString& key) {
  QVariant property;
  QString file;
  // Without an application object neither source exists. The property stays invalid and the path
  // empty, so the lookup below yields nothing.
  if (auto* app = QCoreApplication::instance()) {
    property = app->property(key.toUtf8().constData());
    file = QCoreApplication::applicationDirPath() + QStringLiteral("/Info.ini");
  }
  return stringValue(key, property, file);
}

std::shared_ptr<ZindoTranscriptionProvider> ZindoTranscriptionProviderFactory::makeDefaultProvider(
    std::shared_ptr<SpeechRecognizing> recognizer) {
  auto provider = makeProvider(AppBundleConfiguration::stringValue(QStringLiteral("VoiceTranscriptionProvider")),
                               std::move(recognizer));
  ConsoleLine::print("🎙️ Transcription: using " + provider->displayName().toStdString());
  return provider;
}

std::shared_ptr<ZindoTranscriptionProvider> ZindoTranscriptionProviderFactory::makeProvider(
    const std::optional<QString>& preferredProviderRawValue, std::shared_ptr<SpeechRecognizing> recognizer) {
  // The parsed choice is discarded, so neither a known nor an unknown value changes what is
  // returned.
  if (preferredProviderRawValue) (void)preferredProvider(preferredProviderRawValue->trimmed().toLower());
  // Every value, known or not, selects the one on-device provider.
  return std::make_shared<SpeechAnalyzerTranscriptionProvider>(std::move(recognizer));
}

}  // namespace kestrin
