#pragma once
// The router's verdict for one transcript or typed message: an agent turn of one of four kinds,
// one of three fixed workspace commands, or a refusal carrying the text to show and speak.

#include <QString>

#include "agent_tools/workspace/WorkspaceCommandAction.h"

namespace kestrin {

class KestrinCommandAction {
 public:
  // One set of kinds with the workspace command executor, which answers these actions.
  using Kind = WorkspaceCommandAction::Kind;

  static KestrinCommandAction codexReadOnly(QString request) { return {Kind::codexReadOnly, std::move(request)}; }
  static KestrinCommandAction codexWorkspaceWrite(QString request) {
    return {Kind::codexWorkspaceWrite, std::move(request)};
  }
  static KestrinCommandAction codexScreen(QString request) { return {Kind::codexScreen, std::move(request)}; }
  static KestrinCommandAction codexDesktopAction(QString request) {
    return {Kind::codexDesktopAction, std::move(request)};
  }
  static KestrinCommandAction unsupported(QString message) { return {Kind::unsupported, std::move(message)}; }
  static KestrinCommandAction gitStatus() { return {Kind::gitStatus, {}}; }
  static KestrinCommandAction gitDiff() { return {Kind::gitDiff, {}}; }
  static KestrinCommandAction runTests() { return {Kind::runTests, {}}; }

  Kind kind() const { return kind_; }
  // The request text of the agent-turn kinds, the refusal text of unsupported; empty otherwise.
  const QString& text() const { return text_; }

  // The name written to the coordinator's debug log after "Route: ".
  QString debugLabel() const;
  // Whether the workspace command executor must check the selected workspace folder first.
  bool requiresWorkspace() const;

  friend bool operator==(const KestrinCommandAction&, const KestrinCommandAction&) = default;

 private:
  KestrinCommandAction(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  QString text_;
};

}  // namespace kestrin
