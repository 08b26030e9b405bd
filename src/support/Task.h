#pragma once
// A lazy coroutine task: nothing runs until it is awaited (or handed to spawn). The awaiting
// coroutine continues by symmetric transfer when the task finishes; exceptions travel with it.
// Destroying a Task destroys its frame, and with it every awaiter the frame is suspended in.
// Awaiting an empty Task (default-constructed or moved from) throws std::logic_error.

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kestrin {

template <class T>
class Task;

namespace detail {

struct TaskFinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
    auto next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  TaskFinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

// Owns a coroutine frame: move-only, destroys the frame with it.
template <class Promise>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::coroutine_handle<Promise> h) : h_(h) {}
  TaskHandle(TaskHandle&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle() { reset(); }
  std::coroutine_handle<Promise> get() const { return h_; }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  std::coroutine_handle<Promise> h_;
};

// Thrown into the awaiter of a Task that holds no coroutine (default-constructed or moved from).
[[noreturn]] inline void throwEmptyTask() {
  throw std::logic_error("co_await on an empty Task (default-constructed or moved from)");
}

// Awaiting a task starts it and continues the awaiter by symmetric transfer when it ends.
template <class Promise, class Result>
struct TaskAwaiter {
  std::coroutine_handle<Promise> h;
  // An empty task does not suspend: await_resume reports it.
  bool await_ready() const noexcept { return !h || h.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h.promise().continuation = caller;
    return h;
  }
  Result await_resume() {
    if (!h) throwEmptyTask();
    auto& p = h.promise();
    if (p.error) std::rethrow_exception(p.error);
    if constexpr (!std::is_void_v<Result>) return std::move(*p.value);
  }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object();
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;

  Task() = default;
  bool valid() const { return static_cast<bool>(handle_.get()); }
  auto operator co_await() && noexcept { return detail::TaskAwaiter<promise_type, T>{handle_.get()}; }

 private:
  friend struct detail::TaskPromise<T>;
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  detail::TaskHandle<promise_type> handle_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

}  // namespace detail

}  // namespace kestrin
