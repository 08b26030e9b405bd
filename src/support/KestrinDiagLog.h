#pragma once
// Fine-grained diagnostics. Off unless the "kestrin.diag" logging category is enabled
// (QT_LOGGING_RULES="kestrin.diag.debug=true").

#include <QLoggingCategory>
#include <QString>
#include <string_view>

Q_DECLARE_LOGGING_CATEGORY(kestrinDiag)

namespace kestrin {

class KestrinDiagLog {
 public:
  static void log(const QString& line);
  static void log(std::string_view line);
  // A failure worth a look even when the fine-grained lines are off: logged as a warning of the
  // same category, which Qt shows unless the category is switched off.
  static void warn(std::string_view line);
  static bool enabled();
};

}  // namespace kestrin
