#pragma once
// A login item whose status and answers the test sets; counts the calls.

#include "platform/system/LoginItemService.h"

namespace kestrin::test {

class FakeLoginItemService final : public LoginItemService {
 public:
  int rawStatus = static_cast<int>(LoginItemStatus::notRegistered);
  // What registering leaves the status at, and the error it reports.
  int statusAfterRegister = static_cast<int>(LoginItemStatus::enabled);
  std::optional<QString> registerError;
  std::optional<QString> unregisterError;
  int registers = 0;
  int unregisters = 0;
  int statusReads = 0;

  LoginItemStatus status() const override {
    ++const_cast<FakeLoginItemService*>(this)->statusReads;
    return static_cast<LoginItemStatus>(rawStatus);
  }
  std::optional<QString> registerItem() override {
    ++registers;
    if (registerError) return registerError;
    rawStatus = statusAfterRegister;
    return std::nullopt;
  }
  std::optional<QString> unregisterItem() override {
    ++unregisters;
    if (unregisterError) return unregisterError;
    rawStatus = static_cast<int>(LoginItemStatus::notRegistered);
    return std::nullopt;
  }
};

}  // namespace kestrin::test
