#pragma once
// The fixed instruction texts that wrap a user's request before it goes to the agent: desktop
// actions (with or without Computer Use), workspace writes, and questions about selected text.

#include <QString>
#include <optional>

namespace kestrin {

class CodexPromptBuilder {
 public:
  CodexPromptBuilder() = delete;

  static QString desktopActionPrompt(const QString& request, bool computerUseAvailable);
  static QString workspaceWritePrompt(const QString& request);
  // No application name reads as "an app"; an empty name is used as it is.
  static QString selectionQuestionPrompt(const QString& question, const QString& selectedText,
                                         const std::optional<QString>& appName);
};

}  // namespace kestrin
