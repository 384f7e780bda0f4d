#pragma once
// A member a wiring record cannot be built without. It has no default and takes no bare
// nullptr, so a record of them made by designated initialisers that leaves one out does not
// compile. A value that is null only at run time (an empty function, a null pointer) is refused
// where it is given: the record's making throws std::invalid_argument naming that file and line,
// so the record is complete wherever it exists and nobody reading it has to check.
// It reads as what it holds: a function member is called, a pointer member is followed with ->.
#include <concepts>
#include <cstddef>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tovrane {

template <class T>
class Required;

namespace required_detail {
// A function member is called with the parameters of its own signature, so that arguments such as
// a braced list reach it as they would reach the function itself.
template <class T>
struct Call {};
template <class R, class... Args>
struct Call<std::function<R(Args...)>> {
  R operator()(Args... args) const {
    return static_cast<const Required<std::function<R(Args...)>>&>(*this).get()(std::forward<Args>(args)...);
  }
};
}  // namespace required_detail

template <class T>
class Required : public required_detail::Call<T> {
 public:
  Required() = delete;
  Required(std::nullptr_t) = delete;
  // Implicit, so that `.member = value` in a designated initialiser reads as it would without it.
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, Required> && std::constructible_from<T, U &&>)
  Required(U&& value, std::source_location where = std::source_location::current())
      : value_(std::forward<U>(value)) {
    if constexpr (requires(const T& v) { v == nullptr; }) {
      if (value_ == nullptr) {
        throw std::invalid_argument(std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                                    ": a required member was given a null value");
      }
    }
  }

  const T& get() const noexcept { return value_; }
  // Passed on as the value itself. (With a const overload alone, a function's converting
  // constructor would take the wrapper for a callable of its own and wrap it.)
  operator const T&() const& noexcept { return value_; }
  operator const T&() & noexcept { return value_; }
  operator T&&() && noexcept { return std::move(value_); }

  // For a pointer member: -> and * reach what it points to.
  const T& operator->() const noexcept { return value_; }
  decltype(auto) operator*() const
    requires requires(const T& v) { *v; }
  {
    return *value_;
  }

 private:
  T value_;
};

}  // namespace tovrane
