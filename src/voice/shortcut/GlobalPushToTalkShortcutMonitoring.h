#pragma once
// The global shortcut monitor as the coordinator sees it: started while Accessibility is granted,
// stopped otherwise, and a signal for every press and release of either shortcut.

#include <QObject>

#include "voice/shortcut/ZindoPushToTalkShortcut.h"

namespace kestrin {

class GlobalPushToTalkShortcutMonitoring : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~GlobalPushToTalkShortcutMonitoring() override = default;

  // Starts listening for modifier changes; does nothing while already listening.
  virtual void start() = 0;
  // Clears the pressed flags without sending transitions and stops listening.
  virtual void stop() = 0;

 signals:
  void taggedShortcutTransition(kestrin::ZindoPushToTalkShortcut::TaggedShortcutTransition transition);
};

}  // namespace kestrin

Q_DECLARE_METATYPE(kestrin::ZindoPushToTalkShortcut::TaggedShortcutTransition)
