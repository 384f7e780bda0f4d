// Typed reading from an already parsed value (command arguments). Object members are visited
// in the byte order of their keys, which nlohmann::json's sorted map gives us; a value has no
// place in any text, so faults carry none.
#include <limits>

#include "json/internal.h"
#include "json/json.h"

namespace tovrane::json {
namespace {

using nlohmann::json;

// Answers typed reads from a json tree by looking at one node's type tag. A ValueSource only
// points at a node, so reading consumes nothing and skipping needs no work. Arrays and objects
// lend out a single child source that is pointed at one child after another, so a child must be
// used before the next is requested. A mismatch is raised as a fault naming what the node holds,
// and read_value_with turns a ReadFailure into a failed Status.
std::string found_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return internal::found_null();
    case json::value_t::boolean: return internal::found_bool(v.get<bool>());
    case json::value_t::number_unsigned: return internal::found_unsigned(v.get<std::uint64_t>());
    case json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // A signed node can hold a non-negative number; it is described as unsigned, matching how
      // read_number passes it on.
      return i < 0 ? internal::found_signed(i) : internal::found_unsigned(static_cast<std::uint64_t>(i));
    }
    case json::value_t::number_float: return internal::found_float(v.get<double>());
    case json::value_t::string: return internal::found_string(v.get_ref<const std::string&>());
    case json::value_t::array:
    case json::value_t::binary: return internal::found_seq();
    case json::value_t::object: return internal::found_map();
  }
  return {};
}

// Borrows the node, which must outlive the source. A default-constructed one holds null and needs
// reset before any read.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const json* v = nullptr) : v_(v) {}
  void reset(const json* v) { v_ = v; }

  void read_number(std::string_view expected, FunctionRef<void(const Number&)> visit) override {
    Number n;
    switch (v_->type()) {
      case json::value_t::number_unsigned:
        n.kind = Number::Kind::unsigned_integer;
        n.u = v_->get<std::uint64_t>();
        break;
      case json::value_t::number_integer: {
        const auto i = v_->get<std::int64_t>();
        // Visitors see the negative kind only for values below zero: a node storing 5 as signed
        // arrives as unsigned 5, as it would from text.
        if (i < 0) {
          n.kind = Number::Kind::negative_integer;
          n.i = i;
        } else {
          n.kind = Number::Kind::unsigned_integer;
          n.u = static_cast<std::uint64_t>(i);
        }
        break;
      }
      case json::value_t::number_float:
        n.kind = Number::Kind::floating;
        n.f = v_->get<double>();
        break;
      default: internal::fail_invalid_type(found_of(*v_), expected);
    }
    visit(n);
  }

  bool read_bool() override {
    if (!v_->is_boolean()) internal::fail_invalid_type(found_of(*v_), "a boolean");
    return v_->get<bool>();
  }

  void read_string(std::string_view expected, FunctionRef<void(std::string_view)> visit) override {
    if (!v_->is_string()) internal::fail_invalid_type(found_of(*v_), expected);
    // The view refers to the string inside the node, not to a scratch buffer.
    visit(v_->get_ref<const std::string&>());
  }
  using Source::read_string;

  bool read_null() override { return v_->is_null(); }

  // Takes a string or an object with exactly one member whose value is null, so "a" and {"a":
  // null} are equal. An empty object fails the size check. The name is looked up before the
  // payload is examined, so an unknown name is reported first.
  std::size_t read_enum(std::span<const std::string_view> names) override {
    const std::string* name = nullptr;
    const json* payload = nullptr;
    if (v_->is_object()) {
      if (v_->size() != 1) internal::fail_invalid_value(internal::found_map(), "map with a single key");
      auto it = v_->begin();
      name = &it.key();
      payload = &it.value();
    } else if (v_->is_string()) {
      name = &v_->get_ref<const std::string&>();
    } else {
      internal::fail_invalid_type(found_of(*v_), "string or map");
    }
    std::size_t k = 0;
    while (k < names.size() && names[k] != *name) ++k;
    if (k == names.size()) fail_unknown_variant(*name, names);
    if (payload && !payload->is_null()) internal::fail_invalid_type(found_of(*payload), "unit");
    return k;
  }

  void read_seq(std::string_view expected, FunctionRef<void(Source&)> element) override {
    if (!v_->is_array()) internal::fail_invalid_type(found_of(*v_), expected);
    // One source serves all elements, so the callback must not keep a reference to it for later.
    ValueSource e;
    for (const json& item : *v_) {
      e.reset(&item);
      element(e);
    }
  }

  void read_record(const RecordVisitor& record) override {
    if (v_->is_array()) {
      struct Seq final : SeqAccess {
        const json& arr;
        std::size_t next_index = 0;
        ValueSource e;
        explicit Seq(const json& a) : arr(a) {}
        Source* next() override {
          if (next_index >= arr.size()) return nullptr;
          e.reset(&arr[next_index++]);
          return &e;
        }
      } seq(*v_);
      record.visit_seq(seq);
      // next_index counts the elements handed out. If the visitor stops after 2 of 3, then 2 < 3
      // and the read fails with length 3. Object members left unvisited are not checked this way.
      if (seq.next_index < v_->size()) fail_invalid_length(v_->size(), "fewer elements in array");
    } else if (v_->is_object()) {
      struct Map final : MapAccess {
        json::const_iterator it, end;
        bool started = false;
        ValueSource e;
        bool next_key(std::string_view& key) override {
          // Advances on the following call rather than straight away, so `it` stays on the current
          // member for value(). On an empty object the first call returns false. Once false is
          // returned it must not be called again, as that would step past the end.
          if (started) ++it;
          started = true;
          if (it == end) return false;
          key = it.key();
          return true;
        }
        Source& value() override {
          e.reset(&it.value());
          return e;
        }
        // Nothing to pass over, because next_key moves on by itself.
        void skip_value() override {}
      } map;
      map.it = v_->cbegin();
      map.end = v_->cend();
      record.visit_map(map);
    } else {
      internal::fail_invalid_type(found_of(*v_), record.expecting());
    }
  }

  void skip() override {}

  // Returns a deep copy of the node, independent of the tree being read.
  nlohmann::json read_any() override { return *v_; }

 private:
  const json* v_;
};

}  // namespace

// `value` is only borrowed for the duration of the call. Only ReadFailure is converted; other
// exceptions reach the caller.
Status read_value_with(const nlohmann::json& value, FunctionRef<void(Source&)> root) {
  ValueSource src(&value);
  try {
    root(src);
  } catch (ReadFailure& f) {
    return runtime::failure(internal::to_error(std::move(f)));
  }
  return {};
}

}  // namespace tovrane::json
