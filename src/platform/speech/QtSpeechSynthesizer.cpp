#include "platform/speech/QtSpeechSynthesizer.h"

#include <QLocale>
#include <QTextToSpeech>
#include <QVoice>

#include "support/ConsoleLine.h"
#include "support/KestrinDiagLog.h"
#include "support/Text.h"

namespace kestrin {

struct QtSpeechSynthesizer::Engine {
  std::unique_ptr<QTextToSpeech> tts;
  QLocale defaultLocale;
  QVoice defaultVoice;
  std::vector<SpeechVoice> voices;
  QHash<QString, QVoice> byId;
};

namespace {

QString languageCodeOf(const QLocale& locale) {
  QString code = locale.name();  // "en_US"
  code.replace(QLatin1Char('_'), QLatin1Char('-'));
  return code;
}

}  // namespace

QtSpeechSynthesizer::QtSpeechSynthesizer(QString engineName) : requestedEngine_(std::move(engineName)) {}

QtSpeechSynthesizer::~QtSpeechSynthesizer() = default;

void QtSpeechSynthesizer::prewarm() { engine(); }

bool QtSpeechSynthesizer::hasEngine() { return engine() != nullptr; }

QString QtSpeechSynthesizer::engineName() {
  Engine* e = engine();
  return e ? e->tts->engine() : QString();
}

QtSpeechSynthesizer::Engine* QtSpeechSynthesizer::engine() {
  if (tried_) return engine_.get();
  tried_ = true;
  const QStringList available = QTextToSpeech::availableEngines();
  if (available.isEmpty() || (!requestedEngine_.isEmpty() && !available.contains(requestedEngine_))) {
    ConsoleLine::print("SpeechOutputClient: no speech engine is installed; results are not read aloud");
    return nullptr;
  }
  auto e = std::make_unique<Engine>();
  e->tts = requestedEngine_.isEmpty() ? std::make_unique<QTextToSpeech>() : std::make_unique<QTextToSpeech>(requestedEngine_);
  if (e->tts->state() == QTextToSpeech::Error) {
    ConsoleLine::print("SpeechOutputClient: the speech engine did not start (" + text::toStd(e->tts->errorString()) +
                       "); results are not read aloud");
    return nullptr;
  }
  // speech-dispatcher clips at its full volume.
  if (e->tts->engine() == QLatin1String("speechd")) e->tts->setVolume(0.5);
  QObject::connect(e->tts.get(), &QTextToSpeech::errorOccurred, e->tts.get(),
                   [](QTextToSpeech::ErrorReason, const QString& why) {
                     KestrinDiagLog::log(QStringLiteral("SpeechOutputClient: speech failed: %1").arg(why));
                   });

  e->defaultLocale = e->tts->locale();
  e->defaultVoice = e->tts->voice();
  // Qt lists voices per locale; walk every locale once and keep the engine's order.
  for (const QLocale& locale : e->tts->availableLocales()) {
    e->tts->setLocale(locale);
    for (const QVoice& v : e->tts->availableVoices()) {
      const QString code = languageCodeOf(v.locale());
      const QString id = v.name() + QLatin1Char('|') + code;
      if (e->byId.contains(id)) continue;
      e->byId.insert(id, v);
      e->voices.push_back(SpeechVoice{id, v.name(), code});
    }
  }
  e->tts->setLocale(e->defaultLocale);
  e->tts->setVoice(e->defaultVoice);
  engine_ = std::move(e);
  return engine_.get();
}

bool QtSpeechSynthesizer::isSpeaking() const {
  return engine_ && engine_->tts->state() == QTextToSpeech::Speaking;
}

void QtSpeechSynthesizer::stopImmediately() {
  if (engine_) engine_->tts->stop(QTextToSpeech::BoundaryHint::Immediate);
}

void QtSpeechSynthesizer::speak(const QString& text, const std::optional<SpeechVoice>& voice) {
  Engine* e = engine();
  if (!e) return;
  const auto chosen = voice ? e->byId.constFind(voice->id) : e->byId.constEnd();
  if (chosen != e->byId.constEnd()) {
    e->tts->setVoice(*chosen);
  } else {
    e->tts->setLocale(e->defaultLocale);
    e->tts->setVoice(e->defaultVoice);
  }
  e->tts->say(text);
}

std::vector<SpeechVoice> QtSpeechSynthesizer::installedVoices() {
  Engine* e = engine();
  return e ? e->voices : std::vector<SpeechVoice>{};
}

}  // namespace kestrin
