#include "voice/dictation/SystemDictationListening.h"

#include <QMetaObject>

#include "support/MainThread.h"
#include "voice/recorder/ZindoDictationManaging.h"

namespace kestrin {

// Watches one hold: once the recorder has been busy with it and is idle again, the hold is over.
// The recorder hands over the transcript right after it drops its flags, so the end is told on
// the next turn of the event loop, after the transcript.
struct ZindoDictationManagerSystemDictationListeningAdapter::Watch {
  std::function<void()> holdEnded;
  QMetaObject::Connection connection;
  bool sawProgress = false;
  bool told = false;

  void tell(const std::shared_ptr<Watch>& self) {
    if (told) return;
    told = true;
    QObject::disconnect(connection);
    postToMain([self] {
      if (self->holdEnded) self->holdEnded();
    });
  }
};

ZindoDictationManagerSystemDictationListeningAdapter::ZindoDictationManagerSystemDictationListeningAdapter(
    ZindoDictationManaging& manager)
    : manager(manager) {}

ZindoDictationManagerSystemDictationListeningAdapter::~ZindoDictationManagerSystemDictationListeningAdapter() {
  endWatch();
}

void ZindoDictationManagerSystemDictationListeningAdapter::endWatch() {
  if (!watch_) return;
  QObject::disconnect(watch_->connection);
  watch_->holdEnded = nullptr;
  watch_.reset();
}

bool ZindoDictationManagerSystemDictationListeningAdapter::isDictationInProgress() const {
  return manager.isDictationInProgress();
}

Task<void> ZindoDictationManagerSystemDictationListeningAdapter::startListening(TextHandler updateDraftText,
                                                                                TextHandler submitDraftText,
                                                                                std::function<void()> holdEnded,
                                                                                std::stop_token token) {
  endWatch();
  auto watch = std::make_shared<Watch>();
  watch->holdEnded = std::move(holdEnded);
  watch_ = watch;
  ZindoDictationManaging* recorder = &manager;
  std::weak_ptr<Watch> weak = watch;
  watch->connection = QObject::connect(recorder, &ZindoDictationManaging::recordingFlagsChanged, recorder,
                                       [weak, recorder] {
                                         auto w = weak.lock();
                                         if (!w) return;
                                         if (recorder->isDictationInProgress()) {
                                           w->sawProgress = true;
                                         } else if (w->sawProgress) {
                                           w->tell(w);
                                         }
                                       });
  if (manager.isDictationInProgress()) watch->sawProgress = true;
  co_await manager.startPushToTalkFromKeyboardShortcut(QString(), std::move(updateDraftText),
                                                       std::move(submitDraftText), token);
  // A start that failed or was withdrawn leaves the recorder idle without a hold to end.
  if (!manager.isDictationInProgress()) watch->tell(watch);
}

void ZindoDictationManagerSystemDictationListeningAdapter::stopListening() {
  manager.stopPushToTalkFromKeyboardShortcut();
  // Nothing was being recorded: the hold is over now.
  if (watch_ && !manager.isDictationInProgress()) watch_->tell(watch_);
}

}  // namespace kestrin
