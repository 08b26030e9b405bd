#pragma once
// The recorder as system dictation uses it: start a hold's recording, stop it, and hear of its
// final transcript and of its end.

#include <QString>
#include <functional>
#include <stop_token>

#include "support/Task.h"

namespace kestrin {

class ZindoDictationManaging;

class SystemDictationListening {
 public:
  using TextHandler = std::function<void(const QString&)>;

  virtual ~SystemDictationListening() = default;
  // The recorder is preparing, recording or finalising a hold.
  virtual bool isDictationInProgress() const = 0;
  // Starts a recording. Its final transcript goes to submitDraftText once, after the recording
  // was stopped and finalised; holdEnded is called once when the hold is over, whether or not it
  // gave a transcript (after the transcript when there is one), so nobody has to guess from a
  // time-out that nothing was recognised.
  virtual Task<void> startListening(TextHandler updateDraftText, TextHandler submitDraftText,
                                    std::function<void()> holdEnded, std::stop_token token) = 0;
  // Ends the recording the shortcut started and lets the recorder finalise it.
  virtual void stopListening() = 0;
};

// The adapter over the push-to-talk recorder.
class ZindoDictationManagerSystemDictationListeningAdapter final : public SystemDictationListening {
 public:
  explicit ZindoDictationManagerSystemDictationListeningAdapter(ZindoDictationManaging& manager);
  ~ZindoDictationManagerSystemDictationListeningAdapter() override;

  bool isDictationInProgress() const override;
  Task<void> startListening(TextHandler updateDraftText, TextHandler submitDraftText, std::function<void()> holdEnded,
                            std::stop_token token) override;
  void stopListening() override;

 private:
  struct Watch;
  void endWatch();

  ZindoDictationManaging& manager;
  std::shared_ptr<Watch> watch_;
};

}  // namespace kestrin
