/*
 * Derives three flags once from an application's toolkit name and version, then uses them to judge
 * visibility and whether a name is kept. Only GTK 4 changes the first two; only Gecko sets the
 * third.
 */
#include "platform/accessibility/AtspiToolkit.h"

#include <QRegularExpression>

namespace kestrin {

AtspiToolkit AtspiToolkit::from(const QString& name, const QString& version) {
  AtspiToolkit toolkit;
  // "gtk" with "4.12.0" counts; "3.24" or "40.1" do not, since the version must start with "4.".
  const bool gtk4 = name.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0 && version.startsWith(QLatin1String("4."));
  toolkit.showingIsReliable_ = !gtk4;
  toolkit.namesWidgetsByClass_ = gtk4;
  toolkit.documentsFillLate_ = name.compare(QLatin1String("Gecko"), Qt::CaseInsensitive) == 0;
  return toolkit;
}

bool AtspiToolkit::mayBeClassName(const QString& name) const {
  if (!namesWidgetsByClass_ || name.isEmpty()) return false;
  // A type name: one word of capitalised parts, at least two of them, such as GtkSourceView.
  static const QRegularExpression typeName(QStringLiteral("^[A-Z][a-z0-9]+(?:[A-Z][a-z0-9]*)+$"));
  // "GtkSourceView" and "AdwGizmo" match; "Save" (one part) and "OK" do not.
  return typeName.match(name).hasMatch();
}

QString AtspiToolkit::label(const QString& name, bool isLabel,
                            const std::function<bool(const QString&)>& textBelow) const {
  if (isLabel || !mayBeClassName(name)) return name;
  return textBelow && textBelow(name) ? name : QString();
}

}  // namespace kestrin
