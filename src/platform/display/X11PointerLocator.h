#pragma once
// The pointer on an X connection the caller owns: one QueryPointer round trip on the root window
// of the display's default screen per question.

#include <cstdint>

#include "platform/display/PointerLocating.h"

struct xcb_connection_t;

namespace kestrin {

class X11PointerLocator final : public PointerLocating {
 public:
  // Without a connection every answer is nothing.
  explicit X11PointerLocator(xcb_connection_t* connection);
  std::optional<PointerPosition> pointerPosition() override;

 private:
  xcb_connection_t* connection_;
  std::uint32_t root_ = 0;
};

}  // namespace kestrin
