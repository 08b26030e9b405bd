#pragma once
// The developer instructions of a new agent thread: the fixed memory instructions, then each
// stored memory file in a fenced section the agent is told to treat as data.

#include <QString>
#include <optional>

namespace kestrin {

class KestrinMemoryStore;

class KestrinMemoryInstructions {
 public:
  KestrinMemoryInstructions() = delete;

  static QString memoryInstructionsText();
  // <user_memory file="NAME">, the content with its tags neutralised, </user_memory>.
  static QString fencedMemorySection(const QString& file, const QString& content);
  // The instructions for a thread working in workspacePath, with whatever memory is stored now.
  static QString developerInstructions(KestrinMemoryStore& store, const std::optional<QString>& workspacePath);
};

}  // namespace kestrin
