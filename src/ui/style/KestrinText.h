#pragma once
// Text from outside (the agent's words, file paths, anything from the network) is shown as the
// characters it holds, never read as markup: a "<b>" in a reply is shown, not obeyed, and an
// "<img src=...>" loads nothing. Every label and tooltip that may carry such text is set here.

#include <QString>

class QLabel;
class QWidget;

namespace kestrin {

// Sets `text` on the label as plain text; links and markup are not interpreted.
void setPlainLabelText(QLabel* label, const QString& text);

// A tooltip that shows `text` exactly, line breaks and runs of spaces included. Tooltips guess
// whether a text is markup, so plain text is escaped and wrapped in markup that says so. An empty
// text gives an empty tooltip (none is shown).
QString escapedToolTip(const QString& text);

// Sets escapedToolTip(text) on the widget.
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace kestrin
