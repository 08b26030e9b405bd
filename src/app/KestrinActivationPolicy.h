#pragma once
// Whether the application shows in the desktop's list of running applications with an icon of
// its own (regular, while a titled window is open) or not (accessory). An X11 desktop has no such
// switch: a window shows in the task list while it is mapped and asks for it, so the switch does
// nothing here and the titled windows simply appear in the task list while they are open.

namespace kestrin {

enum class KestrinActivationPolicy { regular, accessory };

inline void setKestrinActivationPolicy(KestrinActivationPolicy) {}

}  // namespace kestrin
