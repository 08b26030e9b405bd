/*
 * Turns an analytics event into what is sent: name() gives its snake_case event name and
 * properties() gives its JSON properties. Both work by visiting the event's variant with one
 * lambda per alternative. All Plain values share one lambda: the name comes from plainName and the
 * properties are an empty object. characterCount and roundedToTenths help fill in measurements,
 * counting characters by grapheme and rounding durations to one decimal place.
 */
#include "core/analytics/KestrinAnalyticsEvent.h"

#include <cmath>

#include "support/Text.h"

namespace kestrin {

namespace {

// Inherits from every lambda it is given and pulls each one's operator() into one overload set, so
// std::visit calls the lambda whose parameter matches the variant's current alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// This deduction guide lets Overloaded{...} deduce its lambda types from the braced list.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* plainName(KestrinAnalyticsEvent::Plain plain) {
  using P = KestrinAnalyticsEvent::Plain;
  // There is no default case, so a compiler's unhandled-enumerator warning can flag a new Plain
  // value. "unknown" is returned only for a value outside the listed enumerators.
  switch (plain) {
    case P::appLaunched: return "app_launched";
    case P::systemDictationStarted: return "system_dictation_started";
    case P::steerSent: return "steer_sent";
    case P::steerFailed: return "steer_failed";
    case P::runStopped: return "run_stopped";
    case P::approvalRequested: return "approval_requested";
    case P::settingsPanelOpened: return "settings_panel_opened";
    case P::toolbarExpanded: return "toolbar_expanded";
    case P::newChatStarted: return "new_chat_started";
    case P::onboardingStarted: return "onboarding_started";
    case P::onboardingCompleted: return "onboarding_completed";
  }
  return "unknown";
}

}  // namespace

std::string KestrinAnalyticsEvent::name() const {
  // std::visit compiles only if some lambda accepts every alternative. Each lambda returns
  // std::string so all branches share one return type.
  return std::visit(Overloaded{
                        [](const DictationCompleted&) -> std::string { return "dictation_completed"; },
                        [](const SystemDictationInserted&) -> std::string { return "system_dictation_inserted"; },
                        [](const SystemDictationCopiedToClipboard&) -> std::string {
                          return "system_dictation_copied_to_clipboard";
                        },
                        [](const SystemDictationClipboardUnavailable&) -> std::string {
                          return "system_dictation_clipboard_unavailable";
                        },
                        [](const SystemDictationEdited&) -> std::string { return "system_dictation_edited"; },
                        [](const TurnStarted&) -> std::string { return "turn_started"; },
                        [](const TurnCompleted&) -> std::string { return "turn_completed"; },
                        [](const ApprovalResolved&) -> std::string { return "approval_resolved"; },
                        [](const TypedMessageSent&) -> std::string { return "typed_message_sent"; },
                        [](const UpdateCheckPerformed&) -> std::string { return "update_check_performed"; },
                        [](Plain p) -> std::string { return plainName(p); },
                    },
                    value_);
}

nlohmann::ordered_json KestrinAnalyticsEvent::properties() const {
  using J = nlohmann::ordered_json;
  // Each lambda builds an object from key/value pairs, kept in the written order because the type
  // is ordered_json. Plain gives an empty object rather than null, so the request body still
  // carries "properties":{}.
  return std::visit(Overloaded{
                        [](const DictationCompleted& e) {
                          return J{{"transcript_characters", e.transcriptCharacters}, {"via_steer", e.viaSteer}};
                        },
                        [](const SystemDictationInserted& e) {
                          return J{{"used_fallback_text", e.usedFallbackText}, {"app_category", e.appCategory},
                                   {"format_ms", e.formatMs},                  {"total_ms", e.totalMs},
                                   {"raw_visible_ms", e.rawVisibleMs},         {"replacement", e.replacement}};
                        },
                        [](const SystemDictationCopiedToClipboard& e) {
                          return J{{"format_ms", e.formatMs}, {"total_ms", e.totalMs}, {"replacement", e.replacement}};
                        },
                        [](const SystemDictationClipboardUnavailable& e) {
                          return J{{"format_ms", e.formatMs}, {"total_ms", e.totalMs}, {"replacement", e.replacement}};
                        },
                        [](const SystemDictationEdited& e) {
                          return J{{"app_category", e.appCategory},
                                   {"format_ms", e.formatMs},
                                   {"total_ms", e.totalMs},
                                   {"outcome", e.outcome},
                                   {"selected_characters", e.selectedCharacters},
                                   {"instruction_characters", e.instructionCharacters}};
                        },
                        [](const TurnStarted& e) { return J{{"sandbox_policy", e.sandboxPolicy}}; },
                        [](const TurnCompleted& e) {
                          // Rounded so durations are sent with at most one decimal place.
                          return J{{"success", e.success}, {"duration_seconds", roundedToTenths(e.durationSeconds)}};
                        },
                        [](const ApprovalResolved& e) { return J{{"accepted", e.accepted}}; },
                        [](const TypedMessageSent& e) {
                          return J{{"characters", e.characters}, {"was_edited", e.wasEdited}};
                        },
                        [](const UpdateCheckPerformed& e) { return J{{"update_available", e.updateAvailable}}; },
                        [](Plain) { return J::object(); },
                    },
                    value_);
}

std::int64_t KestrinAnalyticsEvent::characterCount(const QString& text) {
  // Counts through text::graphemeCount rather than QString::size, which counts UTF-16 code units.
  return static_cast<std::int64_t>(text::graphemeCount(text));
}

double KestrinAnalyticsEvent::roundedToTenths(double seconds) {
  // JSON has no NaN or infinity; a broken measurement is sent as zero rather than as null.
  if (!std::isfinite(seconds)) return 0.0;
  // Example: 2.25 becomes 22.5, which std::round rounds away from zero to 23, giving 2.3; 12.34
  // becomes 123.4, which rounds to 123, giving 12.3.
  return std::round(seconds * 10.0) / 10.0;
}

}  // namespace kestrin
