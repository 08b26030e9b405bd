#pragma once
// Which addresses Kestrin sends requests to or offers to open: web addresses only, and plain
// http only to this machine.

#include <QUrl>

namespace kestrin {

class WebAddress {
 public:
  WebAddress() = delete;

  // An absolute http or https address with a host.
  static bool isWebURL(const QUrl& url);
  // "localhost" or a loopback IP address.
  static bool isLoopbackHost(const QUrl& url);
};

}  // namespace kestrin
