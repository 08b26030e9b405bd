#pragma once
// Cleans the texts an element reports before the snapshot shows them: object-replacement
// characters stand for embedded objects and say nothing, and a name written as markup shows its
// text, not its tags.

#include <QString>

#include "platform/accessibility/DesktopUINode.h"

namespace kestrin::element_text {

// The text without U+FFFC; markup turned into its text when the text is plainly markup.
QString cleaned(const QString& text);
// Whether the text is plainly markup: it holds a known tag that is closed again, or a line break
// tag ("x<sup>3</sup>", "<b>Bold</b>", "a<br/>b"); a lone "<" or "a <b> c" is not.
bool isPlainlyMarkup(const QString& text);
// The node's title and value, cleaned.
void clean(DesktopUINode& node);

}  // namespace kestrin::element_text
