#pragma once
// A one-shot result: a sender that settles it exactly once and one waiter that awaits it.
// The wait returns std::nullopt ("cancelled") when its stop token fires first, or when every
// copy of the sender is gone without sending. The waiter is always resumed by a posted event on
// the main thread, never inline from send(). send() may be called from any thread.

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "support/MainThread.h"

namespace kestrin {

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool settled = false;  // a value arrived, or the wait was cancelled or abandoned
  std::coroutine_handle<> waiter;

  // Called with the mutex held; posts the resumption of the current waiter, if any.
  void wakeLocked(const std::shared_ptr<OneShotState>& self) {
    if (!waiter) return;
    postToMain([self] {
      std::coroutine_handle<> h;
      {
        std::lock_guard lock(self->mutex);
        h = std::exchange(self->waiter, {});
      }
      if (h) h.resume();
    });
  }

  // Settles without a value. Returns false when already settled.
  bool cancel(const std::shared_ptr<OneShotState>& self) {
    std::lock_guard lock(mutex);
    if (settled) return false;
    settled = true;
    wakeLocked(self);
    return true;
  }
};

template <class T>
struct OneShotLink {
  explicit OneShotLink(std::shared_ptr<OneShotState<T>> s) : state(std::move(s)) {}
  OneShotLink(const OneShotLink&) = delete;
  OneShotLink& operator=(const OneShotLink&) = delete;
  std::shared_ptr<OneShotState<T>> state;
  ~OneShotLink() {
    if (state) state->cancel(state);  // abandoned: every sender is gone
  }
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : link_(std::make_shared<detail::OneShotLink<T>>(std::move(state))) {}

  // Settles with a value. Returns false (and drops v) when already settled or cancelled.
  bool send(T v) {
    return sendWith([&v]() -> T { return std::move(v); });
  }

  // Settles with make()'s value; make runs only when the result is still open, so a value with
  // side effects on destruction (a lock guard) is never built for a waiter that has gone.
  template <class F>
  bool sendWith(F&& make) {
    if (!link_) return false;
    auto& state = link_->state;
    std::lock_guard lock(state->mutex);
    if (state->settled) return false;
    state->value.emplace(make());
    state->settled = true;
    state->wakeLocked(state);
    return true;
  }

  // True while nothing settled the result yet.
  bool isOpen() const {
    if (!link_) return false;
    std::lock_guard lock(link_->state->mutex);
    return !link_->state->settled;
  }

  explicit operator bool() const { return static_cast<bool>(link_); }

 private:
  std::shared_ptr<detail::OneShotLink<T>> link_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  // co_await receiver.wait(token) -> std::optional<T>; nullopt means cancelled or abandoned.
  auto wait(std::stop_token token = {}) {
    struct Awaiter {
      std::shared_ptr<detail::OneShotState<T>> state;
      std::stop_token token;
      struct OnStop {
        std::shared_ptr<detail::OneShotState<T>> state;
        void operator()() const noexcept { state->cancel(state); }
      };
      std::optional<std::stop_callback<OnStop>> onStop;
      std::coroutine_handle<> self;

      Awaiter(std::shared_ptr<detail::OneShotState<T>> s, std::stop_token t)
          : state(std::move(s)), token(std::move(t)) {}
      Awaiter(Awaiter&& o) noexcept : state(std::move(o.state)), token(std::move(o.token)) {}
      ~Awaiter() {
        onStop.reset();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (self && state->waiter == self) state->waiter = {};
        // A waiter that goes away unanswered closes the result, so a sender learns nobody listens.
        if (!state->settled) state->settled = true;
      }

      bool await_ready() {
        if (!state) return true;
        if (token.stop_requested()) state->cancel(state);
        std::lock_guard lock(state->mutex);
        return state->settled;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        {
          std::lock_guard lock(state->mutex);
          if (state->settled) return false;
          self = h;
          state->waiter = h;
        }
        if (token.stop_possible()) onStop.emplace(token, OnStop{state});
        return true;
      }
      std::optional<T> await_resume() {
        onStop.reset();
        if (!state) return std::nullopt;
        std::lock_guard lock(state->mutex);
        state->waiter = {};
        self = {};
        return std::exchange(state->value, std::nullopt);
      }
    };
    return Awaiter(state_, std::move(token));
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> makeOneShot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace kestrin
