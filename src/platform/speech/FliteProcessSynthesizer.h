#pragma once
// Speech through the flite program, one child process per utterance: the voice goes straight to
// the sound server, and stopping kills the child. Qt 6.4's flite plug-in destroys its audio output
// on the wrong thread now and then and takes the application down with it; a child process keeps
// that out of ours. Used where no speech-dispatcher engine is available.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/speech/SpeechSynthesizing.h"

class QProcess;

namespace kestrin {

class FliteProcessSynthesizer final : public SpeechSynthesizing {
 public:
  // program: the flite executable; empty: "flite" on PATH.
  explicit FliteProcessSynthesizer(QString program = {});
  ~FliteProcessSynthesizer() override;
  FliteProcessSynthesizer(const FliteProcessSynthesizer&) = delete;
  FliteProcessSynthesizer& operator=(const FliteProcessSynthesizer&) = delete;

  // The flite program can be found.
  static bool available(const QString& program = {});

  bool isSpeaking() const override;
  void stopImmediately() override;
  void speak(const QString& text, const std::optional<SpeechVoice>& voice) override;
  // flite's voices ("flite -lv"), all English; read once.
  std::vector<SpeechVoice> installedVoices() override;

 private:
  QString program_;
  std::unique_ptr<QProcess> speaking_;
  std::optional<std::vector<SpeechVoice>> voices_;
};

}  // namespace kestrin
