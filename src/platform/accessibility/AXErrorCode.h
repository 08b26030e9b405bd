#pragma once
// Error numbers of failed accessibility calls, as the agent's texts report them. They keep the
// values agents already know from other desktops, whatever platform service failed underneath.

namespace kestrin::ax_error {

inline constexpr int success = 0;
inline constexpr int failure = -25200;
inline constexpr int illegalArgument = -25201;
inline constexpr int invalidUIElement = -25202;
inline constexpr int cannotComplete = -25204;
inline constexpr int attributeUnsupported = -25205;
inline constexpr int actionUnsupported = -25206;
inline constexpr int notImplemented = -25208;
inline constexpr int apiDisabled = -25211;
inline constexpr int noValue = -25212;

}  // namespace kestrin::ax_error
