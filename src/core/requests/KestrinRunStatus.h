#pragma once
// The one visible state of the companion: what the island, the face and the listening overlay
// show. Only the coordinator changes it.

#include <QMetaType>
#include <QString>

namespace kestrin {

class KestrinRunStatus {
 public:
  enum class Kind { working, needsApproval, finished, idle, listening, transcribing };

  static constexpr const char16_t* kThinking = u"Thinking\u2026";
  static constexpr const char16_t* kDictating = u"Dictating\u2026";

  KestrinRunStatus() = default;
  static KestrinRunStatus working(const QString& text) { return {Kind::working, text, false}; }
  static KestrinRunStatus needsApproval(const QString& title) { return {Kind::needsApproval, title, false}; }
  static KestrinRunStatus finished(bool success) { return {Kind::finished, {}, success}; }
  static KestrinRunStatus idle() { return {}; }
  static KestrinRunStatus listening() { return {Kind::listening, {}, false}; }
  static KestrinRunStatus transcribing() { return {Kind::transcribing, {}, false}; }

  Kind kind() const { return kind_; }
  // The working text or the approval title; empty for the other cases.
  const QString& text() const { return text_; }
  // Meaningful for finished only.
  bool success() const { return success_; }

  // "working(Thinking…)", "finished(true)", "idle": for debug lines and test failures.
  QString description() const;

  friend bool operator==(const KestrinRunStatus&, const KestrinRunStatus&) = default;

 private:
  KestrinRunStatus(Kind kind, QString text, bool success) : kind_(kind), text_(std::move(text)), success_(success) {}

  Kind kind_ = Kind::idle;
  QString text_;
  bool success_ = false;
};

}  // namespace kestrin

Q_DECLARE_METATYPE(kestrin::KestrinRunStatus)
