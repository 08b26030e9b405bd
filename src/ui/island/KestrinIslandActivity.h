#pragma once
// What the island shows, derived from the coordinator's run status and pending approval title,
// and on which side of the idle island the small head peeks out. Plain values; main thread.

#include <QString>
#include <functional>
#include <optional>

#include "core/requests/KestrinRunStatus.h"

namespace kestrin {

class IslandActivity {
 public:
  enum class Kind { finished, idlePeek, listening, transcribing, working, needsApproval };

  static IslandActivity finished(bool success) { return {Kind::finished, success}; }
  static IslandActivity idlePeek() { return {Kind::idlePeek, false}; }
  static IslandActivity listening() { return {Kind::listening, false}; }
  static IslandActivity transcribing() { return {Kind::transcribing, false}; }
  static IslandActivity working() { return {Kind::working, false}; }
  static IslandActivity needsApproval() { return {Kind::needsApproval, false}; }

  // What the views show: a pending approval wins over every status but listening (the user is
  // holding the shortcut and must see that the microphone records). The title's text plays no part.
  static IslandActivity activity(const KestrinRunStatus& status, const std::optional<QString>& pendingApprovalTitle);
  // The status alone.
  static IslandActivity activity(const KestrinRunStatus& status);

  Kind kind() const { return kind_; }
  // Meaningful for finished only.
  bool success() const { return success_; }
  // The head peeks out beside the island: finished and idle.
  bool showsHead() const { return kind_ == Kind::finished || kind_ == Kind::idlePeek; }
  // The tray hangs below the island: every other case.
  bool showsTray() const { return !showsHead(); }

  // "finished(false)", "needsApproval": for test failures.
  QString description() const;

  friend bool operator==(const IslandActivity& a, const IslandActivity& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::finished || a.success_ == b.success_);
  }

 private:
  IslandActivity(Kind kind, bool success) : kind_(kind), success_(success) {}
  Kind kind_;
  bool success_;
};

enum class IslandSide { left, right };

// When the idle head changes sides: after a random delay of 20 to 60 s while the island stays
// idle, and to the other side every time the status returns to idle.
class IslandSideScheduler {
 public:
  // Takes a closed range [lower, upper] and returns a number within it.
  using Random = std::function<double(double lower, double upper)>;

  // Draws uniformly from the closed range.
  static double uniformRandom(double lower, double upper);

  explicit IslandSideScheduler(Random random = uniformRandom);

  // Seconds until the next switch: random(20, 60), drawn afresh on each call.
  double nextSwitchDelay() const;
  // The opposite side.
  static IslandSide sideAfterReturnToIdle(IslandSide current);

 private:
  Random random_;
};

}  // namespace kestrin
