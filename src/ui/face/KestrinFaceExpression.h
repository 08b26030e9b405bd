#pragma once
// What the face shows, and which face each run status gets.

#include <QString>
#include <array>

#include "core/requests/KestrinRunStatus.h"

namespace kestrin {

enum class KestrinFaceExpression { neutral, listening, thinking, working, questioning, happy, sad };

inline constexpr std::array<KestrinFaceExpression, 7> kAllFaceExpressions = {
    KestrinFaceExpression::neutral,     KestrinFaceExpression::listening, KestrinFaceExpression::thinking,
    KestrinFaceExpression::working,     KestrinFaceExpression::questioning, KestrinFaceExpression::happy,
    KestrinFaceExpression::sad};

// The face for a run status. No status gives thinking; the face still draws it.
KestrinFaceExpression faceExpressionFor(const KestrinRunStatus& status);

// "neutral", "listening", ...: for file names and test failures.
QString faceExpressionName(KestrinFaceExpression expression);

}  // namespace kestrin
