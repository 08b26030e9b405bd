#pragma once
// One product-analytics event: a fixed event name and a fixed map of properties. Properties are
// counts, flags, durations and fixed words, never anything the user said or typed.

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <variant>

namespace kestrin {

class KestrinAnalyticsEvent {
 public:
  struct DictationCompleted {
    std::int64_t transcriptCharacters = 0;
    bool viaSteer = false;
  };
  struct SystemDictationInserted {
    bool usedFallbackText = false;
    std::string appCategory;
    std::int64_t formatMs = 0;
    std::int64_t totalMs = 0;
    std::int64_t rawVisibleMs = 0;
    std::string replacement;
  };
  struct SystemDictationCopiedToClipboard {
    std::int64_t formatMs = 0;
    std::int64_t totalMs = 0;
    std::string replacement;
  };
  // A dictation neither pasted nor copied: the clipboard could not be taken.
  struct SystemDictationClipboardUnavailable {
    std::int64_t formatMs = 0;
    std::int64_t totalMs = 0;
    std::string replacement;
  };
  struct SystemDictationEdited {
    std::string appCategory;
    std::int64_t formatMs = 0;
    std::int64_t totalMs = 0;
    std::string outcome;
    std::int64_t selectedCharacters = 0;
    std::int64_t instructionCharacters = 0;
  };
  struct TurnStarted {
    std::string sandboxPolicy;
  };
  struct TurnCompleted {
    bool success = false;
    double durationSeconds = 0;
  };
  struct ApprovalResolved {
    bool accepted = false;
  };
  struct TypedMessageSent {
    std::int64_t characters = 0;
    bool wasEdited = false;
  };
  struct UpdateCheckPerformed {
    bool updateAvailable = false;
  };
  // The events that carry no values.
  enum class Plain {
    appLaunched,
    systemDictationStarted,
    steerSent,
    steerFailed,
    runStopped,
    approvalRequested,
    settingsPanelOpened,
    toolbarExpanded,
    newChatStarted,
    onboardingStarted,
    onboardingCompleted,
  };

  using Value = std::variant<DictationCompleted, SystemDictationInserted, SystemDictationCopiedToClipboard,
                             SystemDictationClipboardUnavailable, SystemDictationEdited, TurnStarted, TurnCompleted, ApprovalResolved,
                             TypedMessageSent, UpdateCheckPerformed, Plain>;

  // Implicit, so a sender writes capture(KestrinAnalyticsEvent::TurnStarted{"readOnly"}).
  template <class T>
    requires std::is_constructible_v<Value, T>
  KestrinAnalyticsEvent(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  const Value& value() const { return value_; }

  // The fixed event name ("turn_completed").
  std::string name() const;
  // The property map, keys in a fixed order; an empty object for the events without values.
  nlohmann::ordered_json properties() const;

  // How senders count the characters of a text: user-perceived characters (grapheme clusters).
  static std::int64_t characterCount(const QString& text);
  // Ten times the value rounded half away from zero, divided by ten.
  static double roundedToTenths(double seconds);

 private:
  Value value_;
};

}  // namespace kestrin
