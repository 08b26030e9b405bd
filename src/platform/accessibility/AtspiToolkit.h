#pragma once
// What a snapshot must know of the toolkit an application is written with, where toolkits report
// the same thing differently: whether SHOWING can be trusted, and whether an unlabelled widget's
// name is really its class.

#include <QString>
#include <functional>

namespace kestrin {

class AtspiToolkit {
 public:
  AtspiToolkit() = default;
  // From the application's ToolkitName and ToolkitVersion ("GTK" "4.8.3", "Qt" "6.4.2", ...).
  static AtspiToolkit from(const QString& name, const QString& version);

  // Whether an element that is not SHOWING is off the screen. GTK 4.8 sets SHOWING only on its
  // windows, so there an element counts as hidden only when it is neither SHOWING nor VISIBLE.
  bool showingIsReliable() const { return showingIsReliable_; }
  // Whether an element with these states is off the screen (statesRead: the states are known).
  // At and below a viewport GTK 3 takes SHOWING from where the view was scrolled, and after a
  // scroll no longer sets it even on what is in view (the viewport itself included): there too
  // only neither SHOWING nor VISIBLE counts.
  bool hides(bool statesRead, bool showing, bool visible, bool belowViewport) const {
    return statesRead && !showing && ((showingIsReliable_ && !belowViewport) || !visible);
  }
  // Whether GTK 4 may have put a widget's class in place of this name: it names an unlabelled
  // widget by its class ("GtkMenuButton", "AdwGizmo", "MathDisplay"), a name of this shape.
  bool mayBeClassName(const QString& name) const;
  // The name as a person would read it: empty for what may be a class name, unless the toolkit
  // shows the name as text, which a class name never is: it is a label element's own text
  // (isLabel), or the text of a label inside the element, as a button shows its "GitHub".
  // textBelow(name) tells whether a label within kLabelDepth levels below the element shows that
  // text; it is asked only for a name of that shape, and without it only isLabel counts.
  static constexpr int kLabelDepth = 3;
  QString label(const QString& name, bool isLabel, const std::function<bool(const QString&)>& textBelow) const;
  // Whether a web document's attributes, and the names of what it holds, come only a moment after
  // a client first asks for them (Gecko): until then the document shows no attributes.
  bool documentsFillLate() const { return documentsFillLate_; }

 private:
  bool showingIsReliable_ = true;
  bool namesWidgetsByClass_ = false;
  bool documentsFillLate_ = false;
};

}  // namespace kestrin
