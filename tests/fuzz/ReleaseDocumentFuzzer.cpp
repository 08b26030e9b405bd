// Feeds arbitrary bytes as the body of the latest-release reply, the way the update check reads
// it, and compares the tag it yields with versions as the update checker does. Beyond "no crash",
// a release is only ever accepted with a tag and an http(s) page with a host: that page is what
// "Open Release Page" hands to the desktop.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "SmallStackRunner.h"
#include "core/update/LatestReleaseDocument.h"
#include "core/update/ReleaseVersion.h"

namespace {

using namespace kestrin;

void require(bool condition) {
  if (!condition) std::abort();
}

void runOne(const uint8_t* data, size_t size) {
  const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const LatestReleaseFetch fetch = LatestReleaseDocument::decode(body);
  if (!fetch.release) {
    require(!fetch.error.isEmpty());
    return;
  }
  const QUrl& page = fetch.release->page;
  require(page.isValid() && !page.isRelative() && !page.host().isEmpty());
  const QString scheme = page.scheme().toLower();
  require(scheme == QLatin1String("https") || scheme == QLatin1String("http"));
  const QString& tag = fetch.release->tagName;
  // The order is strict: never newer than itself, and never both ways.
  for (const QString& current : {QStringLiteral("0"), QStringLiteral("1.2.0"), QStringLiteral("v99999999999999999999"), tag}) {
    const bool newer = ReleaseVersion::isNewer(tag, current);
    require(!(newer && ReleaseVersion::isNewer(current, tag)));
  }
  require(!ReleaseVersion::isNewer(tag, tag));
}

}  // namespace

// Each input runs on a stack of 256 KiB: nothing here walks the document's nesting, and a walk
// that did so by recursion would overflow it at a few hundred levels, less than the deep seed nests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrin::fuzz::SmallStackRunner<std::size_t{256} << 10>::run([data, size] { runOne(data, size); });
  return 0;
}
