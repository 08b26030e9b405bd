#pragma once
// The two captures of the screen under the pointer: PNG for the agent's screenshot tool (through
// the desktop executor), JPEG with its display's geometry for the screen question.

#include <QString>
#include <optional>
#include <stop_token>

#include "agent_tools/capture/CompanionScreenCapture.h"
#include "agent_tools/desktop/DesktopActionExecuting.h"
#include "support/Task.h"

namespace kestrin {

class CursorScreenCapturing : public DesktopScreenCapturing {
 public:
  struct JpegCapture {
    std::optional<CompanionScreenCapture> capture;
    QString errorDescription;  // when capture is empty
  };
  virtual Task<JpegCapture> captureCursorScreenAsJPEG(std::stop_token token) = 0;
};

}  // namespace kestrin
