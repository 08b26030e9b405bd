#include "core/update/UpdateChecker.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

#include "core/analytics/KestrinAnalyticsCapturing.h"
#include "core/update/ReleaseVersion.h"
#include "support/KestrinLogging.h"

namespace kestrin {


UpdateChecker::UpdateChecker(std::shared_ptr<LatestReleaseFetching> fetcher, KestrinAnalyticsCapturing* analytics,
                             QString currentVersion, QObject* parent)
    : QObject(parent), fetcher_(std::move(fetcher)), analytics_(analytics), currentVersion_(std::move(currentVersion)) {}

UpdateChecker::~UpdateChecker() {
  for (const SpawnHandle& h : running_) h.cancel();
}

QString UpdateChecker::defaultCurrentVersion() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral("0") : version;
}

std::vector<std::int64_t> UpdateChecker::versionComponents(const QString& version) {
  return ReleaseVersion::components(version);
}

bool UpdateChecker::isVersion(const QString& version, const QString& newerThan) {
  return ReleaseVersion::isNewer(version, newerThan);
}

SpawnHandle UpdateChecker::check() {
  std::erase_if(running_, [](const SpawnHandle& h) { return h.finished(); });
  setState(Checking{});
  std::stop_source source;
  SpawnHandle handle = spawn(runCheck(QPointer<UpdateChecker>(this), fetcher_, source.get_token()), source);
  if (!handle.finished()) running_.push_back(handle);
  return handle;
}

Task<void> UpdateChecker::runCheck(QPointer<UpdateChecker> self, std::shared_ptr<LatestReleaseFetching> fetcher,
                                   std::stop_token token) {
  LatestReleaseFetch fetch = co_await fetcher->fetchLatestRelease(token);
  if (!self || token.stop_requested()) co_return;
  self->finishCheck(fetch);
}

void UpdateChecker::finishCheck(const LatestReleaseFetch& fetch) {
  if (!fetch.release) {
    qCDebug(kestrinCoreLog).noquote() << QStringLiteral("UpdateChecker: check failed: %1").arg(fetch.error);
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
