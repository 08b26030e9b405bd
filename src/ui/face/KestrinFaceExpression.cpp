/*
 * Maps a run status to the expression the face shows, and names each expression as text.
 */
#include "ui/face/KestrinFaceExpression.h"

namespace kestrin {

KestrinFaceExpression faceExpressionFor(const KestrinRunStatus& status) {
  using Kind = KestrinRunStatus::Kind;
  // Transcribing shares the working face, and a finished run is happy on success and sad
  // otherwise.
  switch (status.kind()) {
    case Kind::idle: return KestrinFaceExpression::neutral;
    case Kind::listening: return KestrinFaceExpression::listening;
    case Kind::transcribing:
    case Kind::working: return KestrinFaceExpression::working;
    case Kind::needsApproval: return KestrinFaceExpression::questioning;
    case Kind::finished: return status.success() ? KestrinFaceExpression::happy : KestrinFaceExpression::sad;
  }
  // Reached only for a kind value outside the listed cases; such a status gets the neutral face.
  return KestrinFaceExpression::neutral;
}

QString faceExpressionName(KestrinFaceExpression expression) {
  switch (expression) {
    case KestrinFaceExpression::neutral: return QStringLiteral("neutral");
    case KestrinFaceExpression::listening: return QStringLiteral("listening");
    case KestrinFaceExpression::thinking: return QStringLiteral("thinking");
    case KestrinFaceExpression::working: return QStringLiteral("working");
    case KestrinFaceExpression::questioning: return QStringLiteral("questioning");
    case KestrinFaceExpression::happy: return QStringLiteral("happy");
    case KestrinFaceExpression::sad: return QStringLiteral("sad");
  }
  // Likewise, an expression value outside the enum gets an empty name.
  return {};
}

}  // namespace kestrin
