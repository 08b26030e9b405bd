#include "support/KestrinLogging.h"

// Debug lines off, information and above on, unless logging rules say otherwise.
Q_LOGGING_CATEGORY(kestrinPlatformLog, "kestrin.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(kestrinVoiceLog, "kestrin.voice", QtInfoMsg)
Q_LOGGING_CATEGORY(kestrinCoreLog, "kestrin.core", QtInfoMsg)
Q_LOGGING_CATEGORY(kestrinUiLog, "kestrin.ui", QtInfoMsg)
