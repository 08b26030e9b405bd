#pragma once
// Release versions as the update check compares them: numbers separated by dots, after one
// leading "v" or "V"; a piece that is not a whole number counts as 0.

#include <QString>
#include <cstdint>
#include <vector>

namespace kestrin {

class ReleaseVersion {
 public:
  ReleaseVersion() = delete;

  // "v1.0-beta.3" gives 1, 0, 3; empty pieces are dropped.
  static std::vector<std::int64_t> components(const QString& version);
  // Whether version is newer than other, piece by piece, a missing piece counting as 0.
  static bool isNewer(const QString& version, const QString& other);
};

}  // namespace kestrin
