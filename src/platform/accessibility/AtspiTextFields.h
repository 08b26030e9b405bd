#pragma once
// Reads and selects in the text of one libatspi element for the text-field service, counting in
// UTF-16 units whatever the toolkit counts. Worker thread only, like every libatspi call.

#include <atspi/atspi.h>

#include <QString>

#include "platform/accessibility/DesktopAccessibility.h"
#include "platform/accessibility/DesktopTextFields.h"

namespace kestrin::atspi_text_fields {

// Fills in the role, text, editable and password flags of a focused element.
void describe(AtspiAccessible* obj, DesktopFocusedField& field);

// The element's text, selection and selected text; nothing of them for a password field.
DesktopFieldText read(AtspiAccessible* obj);

// As read, but an embedded object in the text (a rich-text editor's paragraphs, each an object of
// its own) is read through: the value holds the object's text in its place; the selection stays in
// obj's own offsets, where select takes it.
DesktopFieldText readThroughChildren(AtspiAccessible* obj);

// A password field's character count and caret or selection in characters; nothing for another
// element. Its text is never read.
DesktopSecretText readSecret(AtspiAccessible* obj);

// The element set_text writes into when obj is named: obj itself, or for a text document with no
// editable text of its own the editable paragraph in it that holds the caret. A new reference;
// null when obj cannot be read.
AtspiAccessible* writingTarget(AtspiAccessible* obj);

// Whether a person could edit the element's text: it says it is editable, and neither read-only
// (Qt's read-only line edit calls itself editable and read-only at once) nor disabled (a disabled
// entry keeps its editable state; GTK 4 says sensitive where the others say enabled too).
bool editableByAPerson(AtspiAccessible* obj);

// Fills in the process id and the editable, focus and password flags of a set_text target.
void describeTarget(AtspiAccessible* obj, DesktopTextTarget& target);

// Selects range (a range of length 0 places the caret and drops the selection). A password field
// refuses, unless secret: then the range counts characters, and only a password field takes it.
int select(AtspiAccessible* obj, DesktopTextRange range, bool secret = false);

}  // namespace kestrin::atspi_text_fields
