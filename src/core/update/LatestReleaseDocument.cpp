#include "core/update/LatestReleaseDocument.h"

#include <nlohmann/json.hpp>

#include "core/web/WebAddress.h"
#include "support/Text.h"

namespace kestrin {

namespace {

LatestReleaseFetch failure(QString why) {
  LatestReleaseFetch out;
  out.error = std::move(why);
  return out;
}

}  // namespace

LatestReleaseFetch LatestReleaseDocument::decode(const QByteArray& body) {
  const nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return failure(QStringLiteral("the reply is not a JSON object"));
  const auto tag = doc.find("tag_name");
  if (tag == doc.end() || !tag->is_string()) return failure(QStringLiteral("the reply has no tag_name"));
  const auto page = doc.find("html_url");
  if (page == doc.end() || !page->is_string()) return failure(QStringLiteral("the reply has no html_url"));
  const QUrl url(text::toQString(page->get<std::string>()), QUrl::StrictMode);
  // The page is offered to the user to open, so only a web address is accepted.
  if (!WebAddress::isWebURL(url)) return failure(QStringLiteral("the html_url is not a web address"));
  LatestReleaseFetch out;
  out.release = LatestRelease{text::toQString(tag->get<std::string>()), url};
  return out;
}

}  // namespace kestrin
