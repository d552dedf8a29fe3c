// A callable that owns what it calls and can be moved, not copied: for completion handlers,
// which are move-only (a suspended coroutine's resumption among them). std::function needs
// copies; std::move_only_function is C++23.
#pragma once

#include <memory>
#include <utility>

namespace orvane {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  template <class F>
  UniqueFunction(F f) : callable_(std::make_unique<Callable<F>>(std::move(f))) {}  // NOLINT

  explicit operator bool() const { return callable_ != nullptr; }
  R operator()(Args... args) { return callable_->call(std::forward<Args>(args)...); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Callable final : Base {
    explicit Callable(F f) : f(std::move(f)) {}
    R call(Args... args) override { return f(std::forward<Args>(args)...); }
    F f;
  };

  std::unique_ptr<Base> callable_;
};

}  // namespace orvane
