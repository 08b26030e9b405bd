#include "core/web/WebAddress.h"

#include <QHostAddress>
#include <QString>

namespace kestrin {

bool WebAddress::isWebURL(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool WebAddress::isLoopbackHost(const QUrl& url) {
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace kestrin
