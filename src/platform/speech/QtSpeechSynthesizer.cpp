#include "platform/speech/QtSpeechSynthesizer.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>

#include "support/ConsoleLine.h"
#include "support/KestrinLogging.h"
#include "support/Text.h"

namespace kestrin {

struct QtSpeechSynthesizer::Engine {
  std::unique_ptr<QTextToSpeech> tts;
  QLocale defaultLocale;
  QVoice defaultVoice;
  std::vector<SpeechVoice> voices;
  QHash<QString, QVoice> byId;

  // An utterance was handed over and the engine has not settled since; commands wait.
  bool starting = false;
  struct Pending {
    bool stop = false;
    QString text;
    std::optional<QVoice> voice;
  };
  std::optional<Pending> pending;
  Clock::TimerId settleTimer = 0;
  Clock::TimerId fallbackTimer = 0;
};

namespace {

QString languageCodeOf(const QLocale& locale) {
  QString code = locale.name();  // "en_US"
  code.replace(QLatin1Char('_'), QLatin1Char('-'));
  return code;
}

}  // namespace

QtSpeechSynthesizer::QtSpeechSynthesizer(QString engineName, Clock& clock, std::chrono::milliseconds settleGrace,
                                         std::chrono::milliseconds startLimit)
    : requestedEngine_(std::move(engineName)), clock_(clock), settleGrace_(settleGrace), startLimit_(startLimit) {}

namespace {

// Qt 6.4's flite engine crashes when it is destroyed while its worker thread still handles a stop
// or an utterance, and nothing reports when that work is over. A retired engine is destroyed
// once it has been quiet for a while, or with the application object if that comes first.
std::vector<std::unique_ptr<QTextToSpeech>>& retiredEngines() {
  static std::vector<std::unique_ptr<QTextToSpeech>> engines;
  return engines;
}

void destroyRetiredEngines() { retiredEngines().clear(); }

void destroyWhenQuiet(QTextToSpeech* tts, std::chrono::milliseconds quietFor) {
  QTimer::singleShot(quietFor, QCoreApplication::instance(), [tts, quietFor] {
    auto& engines = retiredEngines();
    const auto it = std::find_if(engines.begin(), engines.end(), [tts](const auto& e) { return e.get() == tts; });
    if (it == engines.end()) return;
    if (tts->state() == QTextToSpeech::Speaking) {
      destroyWhenQuiet(tts, quietFor);
      return;
    }
    engines.erase(it);
  });
}

void retire(std::unique_ptr<QTextToSpeech> tts, std::chrono::milliseconds quietFor) {
  static bool routineAdded = false;
  if (!routineAdded) {
    qAddPostRoutine(destroyRetiredEngines);
    routineAdded = true;
  }
  QObject::disconnect(tts.get(), &QTextToSpeech::stateChanged, nullptr, nullptr);
  QTextToSpeech* raw = tts.get();
  retiredEngines().push_back(std::move(tts));
  if (QCoreApplication::instance()) destroyWhenQuiet(raw, quietFor);
}

}  // namespace

QtSpeechSynthesizer::~QtSpeechSynthesizer() {
  if (!engine_) return;
  clock_.cancel(engine_->settleTimer);
  clock_.cancel(engine_->fallbackTimer);
  QTextToSpeech* tts = engine_->tts.get();
  if (engine_->starting) {
    // Silence it once the utterance it is starting has settled.
    QTimer::singleShot(settleGrace_ + startLimit_, tts,
                       [tts] { tts->stop(QTextToSpeech::BoundaryHint::Immediate); });
  } else if (tts->state() == QTextToSpeech::Speaking) {
    tts->stop(QTextToSpeech::BoundaryHint::Immediate);
  }
  retire(std::move(engine_->tts), settleGrace_ + startLimit_ + std::chrono::milliseconds(1000));
}

QStringList QtSpeechSynthesizer::availableEngineNames() { return QTextToSpeech::availableEngines(); }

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
  QObject::connect(
      e->tts.get(), &QTextToSpeech::errorOccurred, e->tts.get(), [](QTextToSpeech::ErrorReason, const QString& why) {
        qCDebug(kestrinPlatformLog).noquote() << QStringLiteral("SpeechOutputClient: speech failed: %1").arg(why);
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
  QObject::connect(e->tts.get(), &QTextToSpeech::stateChanged, e->tts.get(),
                   [this](QTextToSpeech::State) { engineReported(); });
  engine_ = std::move(e);
  return engine_.get();
}

// Qt 6.4's flite engine replaces its audio sink at the start of every utterance, and a stop or
// another utterance that reaches its worker during that replacement frees the sink twice. So
// after each utterance is handed over, further commands wait until the engine has reported a
// state and a short grace has passed; only the latest waiting command is carried out.
void QtSpeechSynthesizer::handOver(const QString& text, const std::optional<QVoice>& voice) {
  Engine* e = engine_.get();
  if (e->tts->state() == QTextToSpeech::Speaking) e->tts->stop(QTextToSpeech::BoundaryHint::Immediate);
  if (voice) {
    e->tts->setVoice(*voice);
  } else {
    e->tts->setLocale(e->defaultLocale);
    e->tts->setVoice(e->defaultVoice);
  }
  e->tts->say(text);
  e->starting = true;
  clock_.cancel(e->settleTimer);
  clock_.cancel(e->fallbackTimer);
  e->settleTimer = 0;
  // An engine that never reports (a dead sound server) must not hold commands back for ever.
  e->fallbackTimer = clock_.schedule(startLimit_, [this] { settle(); });
}

void QtSpeechSynthesizer::engineReported() {
  Engine* e = engine_.get();
  if (!e || !e->starting || e->settleTimer != 0) return;
  e->settleTimer = clock_.schedule(settleGrace_, [this] { settle(); });
}

void QtSpeechSynthesizer::settle() {
  Engine* e = engine_.get();
  if (!e || !e->starting) return;
  clock_.cancel(e->settleTimer);
  clock_.cancel(e->fallbackTimer);
  e->settleTimer = 0;
  e->fallbackTimer = 0;
  e->starting = false;
  if (!e->pending) return;
  Engine::Pending next = std::move(*e->pending);
  e->pending.reset();
  if (next.stop) {
    e->tts->stop(QTextToSpeech::BoundaryHint::Immediate);
  } else {
    handOver(next.text, next.voice);
  }
}

bool QtSpeechSynthesizer::isSpeaking() const {
  // A stop that waits for the engine to settle has not silenced anything yet.
  return engine_ && (engine_->starting || engine_->tts->state() == QTextToSpeech::Speaking);
}

void QtSpeechSynthesizer::stopImmediately() {
  Engine* e = engine_.get();
  if (!e) return;
  if (e->starting) {
    e->pending = Engine::Pending{true, {}, std::nullopt};
    return;
  }
  e->tts->stop(QTextToSpeech::BoundaryHint::Immediate);
}

void QtSpeechSynthesizer::speak(const QString& text, const std::optional<SpeechVoice>& voice) {
  Engine* e = engine();
  if (!e) return;
  std::optional<QVoice> chosen;
  if (voice) {
    const auto it = e->byId.constFind(voice->id);
    if (it != e->byId.constEnd()) chosen = *it;
  }
  if (e->starting) {
    e->pending = Engine::Pending{false, text, chosen};
    return;
  }
  handOver(text, chosen);
}

std::size_t QtSpeechSynthesizer::retiredEngineCount() { return retiredEngines().size(); }

std::vector<SpeechVoice> QtSpeechSynthesizer::installedVoices() {
  Engine* e = engine();
  return e ? e->voices : std::vector<SpeechVoice>{};
}

}  // namespace kestrin
