#pragma once
// The latest-release reply of the code-hosting service, read for what the update check needs:
// the release's tag and its web page. Everything else in the reply is ignored.

#include <QByteArray>

#include "core/update/LatestReleaseFetching.h"

namespace kestrin {

class LatestReleaseDocument {
 public:
  LatestReleaseDocument() = delete;

  // The release a reply body names, or why it names none: not a JSON object, "tag_name" or
  // "html_url" missing or not text, or a page that is not an http(s) address with a host.
  static LatestReleaseFetch decode(const QByteArray& body);
};

}  // namespace kestrin
