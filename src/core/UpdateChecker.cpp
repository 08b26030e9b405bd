/*
 * Checks for a newer release. check() spawns a coroutine that asks the fetcher for the latest
 * release; finishCheck then compares its tag with the running version number by number and
 * publishes Checking, Failed, UpdateAvailable or UpToDate, emitting stateChanged each time.
 * Running checks are kept as handles so the destructor can cancel them. Each check has its own
 * stop source, so a later check does not cancel an earlier one.
 */
#include "core/UpdateChecker.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <charconv>

#include "core/KestrinAnalyticsCapturing.h"
#include "support/KestrinDiagLog.h"

namespace kestrin {

namespace {

// A whole decimal integer with an optional sign; anything else (or an overflow) counts as 0.
std::int64_t pieceValue(const QString& piece) {
  const std::string s = piece.toStdString();
  std::string_view digits(s);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A second sign, as in "+-3", gives 0 here, and so does a lone "-".
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing text or an overflow gives 0: "2-beta" becomes 0, and so does a 20-digit piece.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -value : value;
}

}  // namespace

UpdateChecker::UpdateChecker(std::shared_ptr<LatestReleaseFetching> fetcher, KestrinAnalyticsCapturing* analytics,
                             QString currentVersion, QObject* parent)
    : QObject(parent), fetcher_(std::move(fetcher)), analytics_(analytics), currentVersion_(std::move(currentVersion)) {}

// A cancelled check still finishes its fetch, but runCheck sees the stop request and skips
// finishCheck.
UpdateChecker::~UpdateChecker() {
  for (const SpawnHandle& h : running_) h.cancel();
}

QString UpdateChecker::defaultCurrentVersion() {
  const QString version = QCoreApplication::applicationVersion();
  // With no application version set, "0" makes any release with a positive component count as
  // newer.
  return version.isEmpty() ? QStringLiteral("0") : version;
}

std::vector<std::int64_t> UpdateChecker::versionComponents(const QString& version) {
  QString rest = version;
  if (rest.startsWith(QLatin1Char('v')) || rest.startsWith(QLatin1Char('V'))) rest.remove(0, 1);
  std::vector<std::int64_t> out;
  // Example: "v1.2.10" gives [1, 2, 10]; "1..2" gives [1, 2] because empty pieces are skipped;
  // "1.2-rc" gives [1, 0].
  for (const QString& piece : rest.split(QLatin1Char('.'), Qt::SkipEmptyParts)) out.push_back(pieceValue(piece));
  return out;
}

bool UpdateChecker::isVersion(const QString& version, const QString& newerThan) {
  const auto a = versionComponents(version);
  const auto b = versionComponents(newerThan);
  const std::size_t n = std::max(a.size(), b.size());
  // Missing components count as 0, so "1.2" and "1.2.0" are equal and neither is newer. "1.10" is
  // newer than "1.9" because pieces compare as numbers, not as text.
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t x = i < a.size() ? a[i] : 0;
    const std::int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

SpawnHandle UpdateChecker::check() {
  // Finished handles are dropped first so the list stays bounded across repeated checks.
  std::erase_if(running_, [](const SpawnHandle& h) { return h.finished(); });
  setState(Checking{});
  std::stop_source source;
  SpawnHandle handle = spawn(runCheck(QPointer<UpdateChecker>(this), fetcher_, source.get_token()), source);
  // A check that completed without suspending is not kept, since there is nothing left to cancel.
  if (!handle.finished()) running_.push_back(handle);
  return handle;
}

Task<void> UpdateChecker::runCheck(QPointer<UpdateChecker> self, std::shared_ptr<LatestReleaseFetching> fetcher,
                                   std::stop_token token) {
  // The fetcher is held by shared_ptr, so it stays alive during the wait even if the checker is
  // destroyed; the QPointer then tells whether the result still has somewhere to go.
  LatestReleaseFetch fetch = co_await fetcher->fetchLatestRelease(token);
  if (!self || token.stop_requested()) co_return;
  self->finishCheck(fetch);
}

void UpdateChecker::finishCheck(const LatestReleaseFetch& fetch) {
  if (!fetch.release) {
    KestrinDiagLog::log(QStringLiteral("UpdateChecker: check failed: %1").arg(fetch.error));
    // The detailed error goes only to the diagnostic log, and the state carries the fixed
    // failureMessage. A failed check sends no analytics event.
    setState(Failed{QString::fromLatin1(failureMessage)});
    return;
  }
  const bool newer = isVersion(fetch.release->tagName, currentVersion_);
  if (newer) {
    setState(UpdateAvailable{UpdateCheckResult{fetch.release->tagName, fetch.release->page, true}});
  } else {
    setState(UpToDate{fetch.release->tagName});
  }
  if (analytics_) analytics_->capture(KestrinAnalyticsEvent::UpdateCheckPerformed{newer});
}

void UpdateChecker::setState(State state) {
  state_ = std::move(state);
  emit stateChanged();
}

}  // namespace kestrin
