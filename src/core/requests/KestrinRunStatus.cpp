/*
 * Renders a run status as a short debug string. Working and needsApproval put their text inside
 * the parentheses, and finished puts its success flag there.
 */
#include "core/requests/KestrinRunStatus.h"

namespace kestrin {

QString KestrinRunStatus::description() const {
  switch (kind_) {
    case Kind::working: return QStringLiteral("working(%1)").arg(text_);
    case Kind::needsApproval: return QStringLiteral("needsApproval(%1)").arg(text_);
    case Kind::finished: return success_ ? QStringLiteral("finished(true)") : QStringLiteral("finished(false)");
    case Kind::idle: return QStringLiteral("idle");
    case Kind::listening: return QStringLiteral("listening");
    case Kind::transcribing: return QStringLiteral("transcribing");
  }
  // Reached only for a kind value outside the enum's named cases.
  return QStringLiteral("idle");
}

}  // namespace kestrin
