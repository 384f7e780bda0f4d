#include "runtime/required.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>
#include <string>
#include <type_traits>

namespace tovrane {
namespace {

struct Wiring {
  Required<std::function<int(int)>> step;
  Required<std::shared_ptr<std::string>> source;
  int plain = 0;
};

// Whether a record can be written with these designated initialisers.
template <class R>
concept built_whole = requires { R{.step = [](int x) { return x; }, .source = std::make_shared<std::string>()}; };
template <class R>
concept built_without_source = requires { R{.step = [](int x) { return x; }}; };
template <class R>
concept built_without_step = requires { R{.source = std::make_shared<std::string>()}; };
template <class R>
concept built_with_null_step = requires { R{.step = nullptr, .source = std::make_shared<std::string>()}; };

static_assert(built_whole<Wiring>);
static_assert(!built_without_source<Wiring>, "a record left without a member does not compile");
static_assert(!built_without_step<Wiring>);
static_assert(!built_with_null_step<Wiring>, "nor one given a bare nullptr for it");
static_assert(!std::is_default_constructible_v<Wiring>);
static_assert(!std::is_default_constructible_v<Required<std::function<void()>>>);
static_assert(!std::is_constructible_v<Required<std::shared_ptr<int>>, std::nullptr_t>);

TEST(Required, ReadsAsTheValueItHolds) {
  Wiring w{.step = [](int x) { return x * 2; }, .source = std::make_shared<std::string>("abc")};
  EXPECT_EQ(w.step(21), 42);
  EXPECT_EQ(w.source->size(), 3u);
  EXPECT_EQ(*w.source, "abc");
  // Passed on as the function itself, not as a callable that wraps it.
  const std::function<int(int)> step = w.step;
  EXPECT_EQ(step(4), 8);
  EXPECT_EQ(step.target<Required<std::function<int(int)>>>(), nullptr);
  const Wiring& seen = w;
  const std::function<int(int)> through_const = seen.step;
  EXPECT_EQ(through_const.target<Required<std::function<int(int)>>>(), nullptr);
  const std::shared_ptr<std::string> shared = w.source;
  EXPECT_EQ(shared.use_count(), 2);

  // A test swaps one member for its own, as it would without the wrapper.
  w.step = [](int x) { return -x; };
  EXPECT_EQ(w.step(3), -3);
  Wiring copy = w;
  *w.source = "changed";
  EXPECT_EQ(*copy.source, "changed") << "a copy shares what a pointer member points to";
}

// An empty function or a null pointer, known only at run time, is refused where it is given, and
// the failure says where that is.
TEST(Required, ANullValueFailsWhereItIsGiven) {
  const std::function<int(int)> no_step;
  const std::shared_ptr<std::string> no_source;
  const auto step = [](int x) { return x; };
  const auto source = std::make_shared<std::string>();
  auto where = [](int line) { return std::string("required_test.cpp:") + std::to_string(line) + ": "; };
  struct Case {
    const char* what;
    std::function<void()> build;
    int line;
  };
  const std::vector<Case> cases = {
      {"an empty function", [&] { Wiring w{.step = no_step, .source = source}; }, __LINE__},
      {"a null pointer", [&] { Wiring w{.step = step, .source = no_source}; }, __LINE__},
      {"an empty function put in later", [&] { Wiring w{.step = step, .source = source}; w.step = no_step; }, __LINE__},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.build();
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(where(c.line) + "a required member was given a null value"), std::string::npos) << text;
    }
  }
  EXPECT_NO_THROW((Wiring{.step = step, .source = source}));
}

}  // namespace
}  // namespace tovrane
