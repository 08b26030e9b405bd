/*
 * Sets up the application-wide look. It uses a Fusion-based proxy style that shows tooltips with
 * no delay, a dark palette built from the design tokens for the Active, Inactive and Disabled
 * groups, and the interface font at 13 pixels. applyKestrinAppearance installs these three on the
 * application and stops it from quitting when its last window closes. setTextColor overrides the
 * two text roles of a single widget's palette.
 */
#include "ui/style/KestrinAppearance.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

#include "ui/style/KestrinDesignTokens.h"
#include "ui/style/KestrinFonts.h"

namespace kestrin {

namespace {

// Fusion draws with the palette it is given (the desktop's own style may not), and tooltips
// show without a delay.
class KestrinStyle final : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of the Fusion style it wraps, so nothing else deletes it.
  KestrinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // A wake-up delay of 0 makes tooltips appear as soon as the pointer rests; every other hint
    // falls through to Fusion unchanged.
    if (hint == SH_ToolTip_WakeUpDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

QPalette kestrinDarkPalette() {
  namespace C = DS::Colors;
  namespace S = DS::SystemColors;
  QPalette p;
  const QColor window = S::windowBackground();
  const QColor text = C::textPrimary();
  // Every role is set in all three groups, so an inactive window looks the same as an active one.
  // Only Disabled differs, in its text colours and its highlight.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, disabled ? C::textTertiary() : text);
    p.setColor(group, QPalette::Base, C::surface2());
    p.setColor(group, QPalette::AlternateBase, C::surface3());
    p.setColor(group, QPalette::Text, disabled ? C::textTertiary() : text);
    p.setColor(group, QPalette::PlaceholderText, C::textTertiary());
    p.setColor(group, QPalette::Button, C::surface3());
    p.setColor(group, QPalette::ButtonText, disabled ? C::textTertiary() : text);
    p.setColor(group, QPalette::BrightText, S::red());
    // A disabled selection is drawn in the subtle border colour rather than the accent, so it does
    // not read as active.
    p.setColor(group, QPalette::Highlight, disabled ? C::borderSubtle() : C::accent());
    p.setColor(group, QPalette::HighlightedText, C::textOnAccent());
    p.setColor(group, QPalette::ToolTipBase, C::surface3());
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::Link, S::blue());
    p.setColor(group, QPalette::LinkVisited, S::blue());
    p.setColor(group, QPalette::Light, C::borderSubtle());
    p.setColor(group, QPalette::Midlight, C::surface3());
    p.setColor(group, QPalette::Mid, C::borderSubtle());
    p.setColor(group, QPalette::Dark, C::islandRaised());
    p.setColor(group, QPalette::Shadow, C::islandSurface());
  }
  return p;
}

void applyKestrinAppearance(QApplication& app) {
  // QApplication takes ownership of the style object, which is why it is created with new and
  // never deleted here.
  QApplication::setStyle(new KestrinStyle);
  QApplication::setPalette(kestrinDarkPalette());
  QApplication::setFont(kestrinFont(13));
  // Closing windows never ends the process, so quitting has to come from an explicit quit call
  // elsewhere.
  app.setQuitOnLastWindowClosed(false);
}

void setTextColor(QWidget* widget, const QColor& color) {
  // Starting from the widget's own palette keeps every other role. WindowText covers labels and
  // Text covers editors, so both are set.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}  // namespace kestrin
