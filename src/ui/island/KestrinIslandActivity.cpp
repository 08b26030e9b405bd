/*
 * Turns the run status, plus any pending approval title, into the island's activity, names each
 * activity for test messages, and schedules the idle head's side. The side scheduler draws its
 * delays through an injectable random function and otherwise falls back to a per-thread uniform
 * generator.
 */
#include "ui/island/KestrinIslandActivity.h"

#include <algorithm>
#include <random>

namespace kestrin {

IslandActivity IslandActivity::activity(const KestrinRunStatus& status,
                                        const std::optional<QString>& pendingApprovalTitle) {
  // Only the title's presence counts. For example, working with a title gives needsApproval, but
  // listening with a title stays listening.
  if (pendingApprovalTitle && status.kind() != KestrinRunStatus::Kind::listening) return needsApproval();
  return activity(status);
}

IslandActivity IslandActivity::activity(const KestrinRunStatus& status) {
  switch (status.kind()) {
    case KestrinRunStatus::Kind::working:
      return working();
    case KestrinRunStatus::Kind::needsApproval:
      return needsApproval();
    case KestrinRunStatus::Kind::finished:
      return finished(status.success());
    case KestrinRunStatus::Kind::idle:
      return idlePeek();
    case KestrinRunStatus::Kind::listening:
      return listening();
    case KestrinRunStatus::Kind::transcribing:
      return transcribing();
  }
  // Reached only for a kind value outside the listed enumerators, which then falls back to the
  // idle peek.
  return idlePeek();
}

QString IslandActivity::description() const {
  switch (kind_) {
    case Kind::finished:
      return success_ ? QStringLiteral("finished(true)") : QStringLiteral("finished(false)");
    case Kind::idlePeek:
      return QStringLiteral("idlePeek");
    case Kind::listening:
      return QStringLiteral("listening");
    case Kind::transcribing:
      return QStringLiteral("transcribing");
    case Kind::working:
      return QStringLiteral("working");
    case Kind::needsApproval:
      return QStringLiteral("needsApproval");
  }
  return {};
}

double IslandSideScheduler::uniformRandom(double lower, double upper) {
  // An empty or reversed range, or a NaN bound, returns lower without drawing.
  if (!(lower < upper)) return lower;
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  // uniform_real_distribution draws from [lower, upper); widen the upper end by one step so the
  // upper bound itself can come out.
  std::uniform_real_distribution<double> d(lower, std::nextafter(upper, upper + 1));
  // The clamp keeps the widened upper step from ever leaving the closed range.
  return std::clamp(d(engine), lower, upper);
}

// An empty function passed in is replaced with uniformRandom, so random_ is always callable.
IslandSideScheduler::IslandSideScheduler(Random random) : random_(random ? std::move(random) : Random(uniformRandom)) {}

double IslandSideScheduler::nextSwitchDelay() const { return random_(20.0, 60.0); }

IslandSide IslandSideScheduler::sideAfterReturnToIdle(IslandSide current) {
  return current == IslandSide::left ? IslandSide::right : IslandSide::left;
}

}  // namespace kestrin
