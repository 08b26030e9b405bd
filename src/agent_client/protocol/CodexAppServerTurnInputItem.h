#pragma once
// An extra input of a turn, sent after the prompt's text: a local image file (absolute path) or a
// skill given by its name and the path of its skill file.

#include <string>

namespace kestrin {

struct CodexAppServerTurnInputItem {
  enum class Kind { localImage, skill };
  Kind kind = Kind::localImage;
  std::string name;  // skills only
  std::string path;

  static CodexAppServerTurnInputItem localImage(std::string path) { return {Kind::localImage, {}, std::move(path)}; }
  static CodexAppServerTurnInputItem skill(std::string name, std::string path) {
    return {Kind::skill, std::move(name), std::move(path)};
  }

  friend bool operator==(const CodexAppServerTurnInputItem&, const CodexAppServerTurnInputItem&) = default;
};

}  // namespace kestrin
