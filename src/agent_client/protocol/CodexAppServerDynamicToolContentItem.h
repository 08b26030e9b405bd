#pragma once
// One item of a tool result handed back to the agent: a text, or an image given as a complete
// data URL (a base64 PNG screenshot, for instance).

#include <string>

namespace kestrin {

struct CodexAppServerDynamicToolContentItem {
  enum class Kind { text, image };
  Kind kind = Kind::text;
  std::string value;  // the text, or the data URL

  static CodexAppServerDynamicToolContentItem text(std::string s) { return {Kind::text, std::move(s)}; }
  static CodexAppServerDynamicToolContentItem image(std::string dataURL) { return {Kind::image, std::move(dataURL)}; }

  friend bool operator==(const CodexAppServerDynamicToolContentItem&,
                         const CodexAppServerDynamicToolContentItem&) = default;
};

}  // namespace kestrin
