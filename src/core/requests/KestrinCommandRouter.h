#pragma once
// Classifies every transcript and typed message into a command action by its words alone: fixed
// English phrase and word lists tried in a fixed order, the first match winning. No state.

#include <QString>
#include <QStringList>

#include "core/requests/KestrinCommandAction.h"

namespace kestrin {

class KestrinCommandRouter {
 public:
  static KestrinCommandAction route(const QString& text);

  // The lower-cased command with leading courtesy words ("please ", "can you ", ...) removed.
  static QString normalizeCommand(const QString& lowered);
  // Pieces between characters that are not letters, marks or digits; empty pieces dropped.
  static QStringList tokens(const QString& command);
};

}  // namespace kestrin
