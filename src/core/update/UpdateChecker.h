#pragma once
// The model behind "Check for Updates": runs one check on request, compares the latest release
// with the running version and publishes the outcome. Nothing is downloaded or installed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/update/LatestReleaseFetching.h"
#include "support/Spawn.h"

namespace kestrin {

class KestrinAnalyticsCapturing;

struct UpdateCheckResult {
  QString latestVersion;  // the tag name exactly as published
  QUrl releaseURL;
  bool isNewer = true;
  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

class UpdateChecker final : public QObject {
  Q_OBJECT
 public:
  struct UpToDate {
    QString latestTag;
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
  };
  struct UpdateAvailable {
    UpdateCheckResult result;
    friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
  };
  struct Failed {
    QString message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  using State = std::variant<UpToDate, UpdateAvailable, Failed, Idle, Checking>;

  static constexpr auto failureMessage = "Couldn't check for updates";

  // currentVersion defaults to the application's version, or "0" when it has none. analytics
  // may be null.
  UpdateChecker(std::shared_ptr<LatestReleaseFetching> fetcher, KestrinAnalyticsCapturing* analytics,
                QString currentVersion = defaultCurrentVersion(), QObject* parent = nullptr);
  ~UpdateChecker() override;

  const State& state() const { return state_; }
  const QString& currentVersion() const { return currentVersion_; }

  // Starts a check and returns at once; the outcome arrives as the new state. A check started
  // while another runs is not refused: the last to finish sets the state.
  SpawnHandle check();

  static std::vector<std::int64_t> versionComponents(const QString& version);
  static bool isVersion(const QString& version, const QString& newerThan);
  static QString defaultCurrentVersion();

 signals:
  void stateChanged();

 private:
  static Task<void> runCheck(QPointer<UpdateChecker> self, std::shared_ptr<LatestReleaseFetching> fetcher,
                             std::stop_token token);
  void setState(State state);
  void finishCheck(const LatestReleaseFetch& fetch);

  std::shared_ptr<LatestReleaseFetching> fetcher_;
  KestrinAnalyticsCapturing* analytics_;
  QString currentVersion_;
  State state_ = Idle{};
  std::vector<SpawnHandle> running_;
};

}  // namespace kestrin
