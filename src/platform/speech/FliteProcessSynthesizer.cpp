/*
 * Speaks through one flite child process per utterance, with the program located once at
 * construction. Each speak() first kills any child still running. The voice list is read once from
 * "flite -lv" and cached, and is left empty when the program is missing or the listing hangs.
 */
#include "platform/speech/FliteProcessSynthesizer.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace kestrin {

namespace {

// A name with a slash is taken as a path and kept only if it is executable; a bare name is looked
// up on PATH. An empty result makes speak() do nothing and installedVoices() return nothing.
QString resolve(const QString& program) {
  const QString name = program.isEmpty() ? QStringLiteral("flite") : program;
  if (name.contains(QLatin1Char('/'))) return QFileInfo(name).isExecutable() ? name : QString();
  return QStandardPaths::findExecutable(name);
}

}  // namespace

FliteProcessSynthesizer::FliteProcessSynthesizer(QString program) : program_(resolve(program)) {}

FliteProcessSynthesizer::~FliteProcessSynthesizer() { stopImmediately(); }

bool FliteProcessSynthesizer::available(const QString& program) { return !resolve(program).isEmpty(); }

bool FliteProcessSynthesizer::isSpeaking() const {
  return speaking_ && speaking_->state() != QProcess::NotRunning;
}

void FliteProcessSynthesizer::stopImmediately() {
  if (!speaking_) return;
  if (speaking_->state() != QProcess::NotRunning) {
    speaking_->kill();
    // Waits at most a second for the killed child to exit before its QProcess is destroyed.
    speaking_->waitForFinished(1000);
  }
  speaking_.reset();
}

void FliteProcessSynthesizer::speak(const QString& text, const std::optional<SpeechVoice>& voice) {
  stopImmediately();
  if (program_.isEmpty() || text.trimmed().isEmpty()) return;
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->setStandardOutputFile(QProcess::nullDevice());
  QStringList arguments;
  if (voice && !voice->id.isEmpty()) arguments << QStringLiteral("-voice") << voice->id;
  // The text is one argument of its own: nothing in it is read by a shell or as an option.
  arguments << QStringLiteral("-t") << text;
  process->start(program_, arguments);
  speaking_ = std::move(process);
}

std::vector<SpeechVoice> FliteProcessSynthesizer::installedVoices() {
  if (voices_) return *voices_;
  // Set before the listing runs, so a missing program or a timed-out listing is cached as empty
  // and never retried.
  voices_.emplace();
  if (program_.isEmpty()) return *voices_;
  QProcess list;
  list.start(program_, {QStringLiteral("-lv")});
  if (!list.waitForFinished(3000)) {
    list.kill();
    list.waitForFinished(1000);
    return *voices_;
  }
  QString out = QString::fromUtf8(list.readAllStandardOutput());
  out.remove(QStringLiteral("Voices available:"));
  for (const QString& name : out.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QString id = name.trimmed();
    if (!id.isEmpty()) voices_->push_back(SpeechVoice{id, id, QStringLiteral("en-US")});
  }
  return *voices_;
}

}  // namespace kestrin
