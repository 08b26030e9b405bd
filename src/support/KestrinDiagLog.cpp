/*
 * Sends diagnostic lines to the kestrin.diag category: debug lines appear only while its debug
 * level is enabled, and warnings go through qCWarning.
 */
#include "support/KestrinDiagLog.h"

Q_LOGGING_CATEGORY(kestrinDiag, "kestrin.diag", QtInfoMsg)

namespace kestrin {

void KestrinDiagLog::log(const QString& line) { qCDebug(kestrinDiag).noquote() << line; }

void KestrinDiagLog::log(std::string_view line) {
  // Checked before converting, so a disabled category skips building the QString.
  if (!enabled()) return;
  log(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void KestrinDiagLog::warn(std::string_view line) {
  qCWarning(kestrinDiag).noquote() << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

bool KestrinDiagLog::enabled() { return kestrinDiag().isDebugEnabled(); }

}  // namespace kestrin
