#pragma once
// The one way the back end says "this worked, here is the value" or "this failed, here is why".
// `if (r)` is success everywhere; `r.error()` is the reason, to be read only after a failure.
// The reason is a plain text unless a caller needs more (a kind, a position, a JSON answer): then
// it is a type of its own, carried whole.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovrane::runtime {

// A reason on its way into whichever Result the function returns, so a body need not spell out
// its own return type to fail.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> failure(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Failure<G> f) : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT: implicit on purpose
  static Result failure(E error) { return Result(Failure<E>{std::move(error)}); }

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // By value, so that a loop over a temporary's value does not outlive it.
  T value() && { return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::get<0>(std::move(v_)) : std::move(fallback); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Failure<G> f) : error_(std::in_place, std::move(f.error)) {}  // NOLINT: implicit on purpose
  static Result failure(E error) { return Result(Failure<E>{std::move(error)}); }

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const E& error() const& { return *error_; }
  E error() && { return *std::move(error_); }

 private:
  std::optional<E> error_;
};

// Nothing on success, or the text of what went wrong.
using Status = Result<void>;
inline Status success() { return {}; }

}  // namespace tovrane::runtime
