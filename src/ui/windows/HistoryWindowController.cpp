/*
 * Passes the fixed title, the content factory and the fixed content size as the options of the
 * titled window base.
 */
#include "ui/windows/HistoryWindowController.h"

namespace kestrin {

HistoryWindowController::HistoryWindowController(std::function<QWidget*()> makeContent, QObject* parent)
    : TitledWindowController(Options{QString::fromLatin1(kTitle), std::move(makeContent), false, kContentSize},
                             parent) {}

}  // namespace kestrin
