#pragma once
// Reads and selects in the text of one libatspi element for the text-field service, counting in
// UTF-16 units whatever the toolkit counts. Worker thread only, like every libatspi call.

#include <atspi/atspi.h>

#include <QString>

#include "platform/accessibility/DesktopTextFields.h"

namespace kestrin::atspi_text_fields {

// Fills in the role, text, editable and password flags of a focused element.
void describe(AtspiAccessible* obj, DesktopFocusedField& field);

// The element's text, selection and selected text; nothing of them for a password field.
DesktopFieldText read(AtspiAccessible* obj);

// Selects range (a range of length 0 places the caret and drops the selection).
int select(AtspiAccessible* obj, DesktopTextRange range);

}  // namespace kestrin::atspi_text_fields
