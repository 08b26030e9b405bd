#pragma once
// The selection editor over the focused text field: remembers the selected text and its range at
// the key press, and when the rewritten text is ready makes sure exactly that text is selected
// again, so that the paste that follows replaces it. It only selects; it never writes text.

#include <memory>
#include <optional>

#include "platform/accessibility/DesktopTextFields.h"
#include "support/ClockHandle.h"
#include "voice/dictation/DictationSelectionEditing.h"

namespace kestrin {

class AXDictationSelectionEditor final : public DictationSelectionEditing {
 public:
  // The clock times the wait after waking an application.
  AXDictationSelectionEditor(std::shared_ptr<DesktopTextFields> fields, Clock& clock);

  Task<std::optional<DictationSelectionSnapshot>> readSelection(std::optional<qint64> targetProcessID,
                                                                std::stop_token token) override;
  Task<DictationPastePreparationOutcome> prepareSelectionForPaste(DictationSelectionSnapshot snapshot,
                                                                  QString editedText,
                                                                  std::optional<qint64> targetProcessID,
                                                                  std::stop_token token) override;

  // The diagnostic lines that tell how the field's text at the snapshot's range differs from it;
  // none when the range does not lie inside the value.
  static std::vector<QString> spliceMismatchDiagnostics(const QString& fieldValue,
                                                        const DictationSelectionSnapshot& snapshot);
  // Selects `range` in the element and reads the selection back: true when it is exactly
  // expectedText. The selection's own answer is not trusted either way.
  static Task<bool> selectAndVerify(std::shared_ptr<DesktopTextFields> fields, DictationSelectionSnapshot::Range range,
                                    QString expectedText, DesktopElementRef element, std::stop_token token);

 private:
  struct CapturedSelection {
    DesktopElementRef element;
    DictationSelectionSnapshot snapshot;
  };

  static bool selectionIsIntact(const QString& currentSelectedText, const DictationSelectionSnapshot& snapshot);

  std::shared_ptr<DesktopTextFields> fields_;
  ClockHandle clock_;
  std::optional<CapturedSelection> capturedSelection_;
};

}  // namespace kestrin
