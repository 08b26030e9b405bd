#pragma once
// The logging categories, one for each area of the application, so a reader can switch on the
// fine-grained lines of the area being looked at. Their debug lines are off unless enabled, e.g.
// QT_LOGGING_RULES="kestrin.voice.debug=true" or "kestrin.*.debug=true"; warnings always show.

#include <QLoggingCategory>

// kestrin.platform: the desktop services (accessibility, speech, display).
Q_DECLARE_LOGGING_CATEGORY(kestrinPlatformLog)
// kestrin.voice: the shortcut, the recorder and dictation.
Q_DECLARE_LOGGING_CATEGORY(kestrinVoiceLog)
// kestrin.core: the coordinator, its requests, stores, analytics and the update check.
Q_DECLARE_LOGGING_CATEGORY(kestrinCoreLog)
// kestrin.ui: the island, the overlay and the windows.
Q_DECLARE_LOGGING_CATEGORY(kestrinUiLog)
