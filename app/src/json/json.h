#pragma once
// Strict typed JSON records: one declaration per record type serves reading from JSON text,
// reading from an already parsed nlohmann::json value, and writing (compact or pretty).
//
// Usage
// -----
//   enum class Mode { simple, advanced };
//   struct Range { std::string start, end; };
//   struct Config {
//     bool enabled = false;
//     Mode mode = Mode::simple;
//     Range range;
//     std::vector<std::string> tags;
//     std::optional<std::string> note;       // written as null when absent
//     std::uint32_t minutes = 25;
//     std::int64_t since = 0;                // nanoseconds since the epoch, as RFC 3339 text
//   };
//
//   template <> struct tovrane::json::EnumNames<Mode> {   // values 0..n-1 in declared order
//     static constexpr std::string_view names[] = {"simple", "advanced"};
//   };
//   template <> struct tovrane::json::Codec<Range> : tovrane::json::RecordCodec<Range> {
//     static Record<Range> describe() {
//       return Record<Range>("Range")                     // "struct Range", "... with 2 elements"
//           .field("start", &Range::start, required)
//           .field("end", &Range::end, required);
//     }
//   };
//   template <> struct tovrane::json::Codec<Config> : tovrane::json::RecordCodec<Config> {
//     static Record<Config> describe() {
//       return Record<Config>("Config")
//           .defaults([] { return Config{}; })             // values of fields left out
//           .field("enabled", &Config::enabled, required)
//           .field("mode", &Config::mode, required)
//           .field("range", &Config::range, defaulted)
//           .field("tags", &Config::tags, defaulted)
//           .field("note", &Config::note, default_when_absent)   // like a plain Option field
//           .field("minutes", &Config::minutes, defaulted)
//           .field<Rfc3339>("since", &Config::since, defaulted);
//     }
//   };
//
//   Result<Config> a = read_text<Config>(R"({"enabled": true, "mode": "advanced"})");
//   Result<Config> b = read_value<Config>(nlohmann::json::parse(...));   // keys in byte order
//   if (!a) log(a.error().message);   // e.g. "missing field `mode` at line 1 column 18"
//   std::string compact = to_text(*a);                  // {"enabled":true,"mode":"advanced",...}
//   std::string pretty = to_text(*a, Style::pretty);    // 2-space indent, LF, no final newline
//
// A field with its own rules (here a text that tells absent, null and a value apart; absent
// keeps what defaults() gave). A reader may refuse a value with fail(...): from text the fault
// is placed after the value it read.
//   .custom("pause", defaulted,
//           [](Source& s, Config& c) {
//             if (s.read_null()) c.pause = {State::null, {}};
//             else c.pause = {State::text, s.read_string()};
//           },
//           [](Writer& w, const Config& c) {
//             if (c.pause.state == State::text) w.write_string(c.pause.text); else w.write_null();
//           })
//   .custom("clock", defaulted,
//           [](Source& s, Config& c) {
//             s.read_string("a string", [&](std::string_view v) {
//               if (v.size() != 5) fail("invalid time `" + std::string(v) + "`");
//               c.clock = v;
//             });
//           },
//           [](Writer& w, const Config& c) { w.write_string(c.clock); })
//
// Field flags: required (absent key or short array fails), default_when_absent (absent key
// keeps the default; like a plain optional member), default_when_short (short array keeps the
// default), defaulted (both), omit_if_none (writer leaves an empty optional out).
// Codecs for members: Codec<T> by default (bool, u32, u64, i64, float, double, std::string,
// nlohmann::json, std::optional<T>, std::vector<T>, enums with EnumNames, records), or name one:
// field<Rfc3339>(...), field<Optional<Rfc3339>>(...), field<List<Rfc3339>>(...).
//
// Messages follow the usual serde_json wording: "missing field `x`", "duplicate field `x`",
// "invalid type: string \"abc\", expected u32", "invalid value: integer `-1`, expected u32",
// "unknown variant `x`, expected `a` or `b`", "invalid length 2, expected struct X with 3
// elements", "trailing characters", ...; errors from text end with " at line L column C".
#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/result.h"

namespace tovrane::json {

// ---------------------------------------------------------------------------------------------
// Errors and results

// One read failure. `message` is the complete text; for text input it ends with
// " at line L column C" (line from 1, column in bytes within the line, 0 before the first byte).
struct Error {
  std::string message;
  std::string reason;       // message without the position
  std::size_t line = 0;     // 0: no position (read from a parsed value)
  std::size_t column = 0;
};

template <class T>
using Result = runtime::Result<T, Error>;
using Status = runtime::Result<void, Error>;

// What readers throw internally; read_text/read_value turn it into an Error. Custom readers
// report a fault with fail(); the text reader adds the position where it stands.
struct ReadFailure {
  std::string reason;
  std::size_t line = 0;  // 0: not positioned yet
  std::size_t column = 0;
};

[[noreturn]] void fail(std::string reason);
[[noreturn]] void fail_missing_field(std::string_view key);
[[noreturn]] void fail_duplicate_field(std::string_view key);
[[noreturn]] void fail_invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" (one of `a`, `b`, `c` / `a` for one name).
[[noreturn]] void fail_unknown_variant(std::string_view found, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------------------
// Small non-owning callable reference (no allocation), used for reader callbacks.

template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::add_pointer_t<std::remove_reference_t<F>>>(o))(
              std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// ---------------------------------------------------------------------------------------------
// Reading

// A JSON number as the reader found it: a non-negative integer, a negative integer, or a number
// written with a fraction or exponent (or an integer too large for 64 bits).
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class MapAccess;
class SeqAccess;

// The record side of a record read: what it is called and how it takes an object or an array.
class RecordVisitor {
 public:
  virtual std::string_view expecting() const = 0;  // "struct X"
  virtual void visit_map(MapAccess& map) const = 0;
  virtual void visit_seq(SeqAccess& seq) const = 0;

 protected:
  ~RecordVisitor() = default;
};

// Where one value is read from: JSON text (with positions, duplicate keys visible, members in
// document order) or a parsed value (members in the byte order of their keys). Each call reads
// exactly one value; the first fault throws ReadFailure and ends the whole read.
class Source {
 public:
  virtual ~Source() = default;
  // Any number; `visit` may throw (fail, fail_invalid_value...) and the fault gets this
  // value's position. Anything else is an invalid-type fault naming `expected`.
  virtual void read_number(std::string_view expected, FunctionRef<void(const Number&)> visit) = 0;
  // true or false; anything else: invalid type, expected "a boolean".
  virtual bool read_bool() = 0;
  // A string with its escapes decoded, handed to `visit` (valid until it returns); `visit` may
  // fail and the fault is placed after the string. Anything else: invalid type naming `expected`.
  virtual void read_string(std::string_view expected, FunctionRef<void(std::string_view)> visit) = 0;
  // For optional values: consumes a null and returns true, else leaves the value untouched.
  virtual bool read_null() = 0;
  // A unit-only enumeration: a string naming one of `names`, or a one-key object {"name": null}.
  virtual std::size_t read_enum(std::span<const std::string_view> names) = 0;
  // An array; `element` is called once per element with the source to read it from.
  virtual void read_seq(std::string_view expected, FunctionRef<void(Source&)> element) = 0;
  // A record given as an object or as an array of its members in declared order.
  virtual void read_record(const RecordVisitor& record) = 0;
  // Reads over any well-formed value.
  virtual void skip() = 0;
  // Any value, kept as a parsed JSON value.
  virtual nlohmann::json read_any() = 0;

  // Conveniences on top of the above.
  std::uint32_t read_u32();
  std::uint64_t read_u64();
  std::int64_t read_i64();
  float read_f32();
  double read_f64();
  std::string read_string(std::string_view expected = "a string");
};

class MapAccess {
 public:
  // Next key (escapes decoded; valid until the next call), or false at the end of the object.
  virtual bool next_key(std::string_view& key) = 0;
  // The value of the key just returned: read it through the source or skip it.
  virtual Source& value() = 0;
  virtual void skip_value() = 0;

 protected:
  ~MapAccess() = default;
};

class SeqAccess {
 public:
  // The source for the next element, or nullptr when the array has ended.
  virtual Source* next() = 0;

 protected:
  ~SeqAccess() = default;
};

// ---------------------------------------------------------------------------------------------
// Writing

enum class Style { compact, pretty };

// Streaming writer. Pretty: two spaces per level, LF, `"key": value`, empty containers as
// [] and {}, no final newline. Floats: shortest text that reads back to the same value, with
// ".0" for whole numbers; non-finite numbers as null.
class Writer {
 public:
  explicit Writer(Style style = Style::compact);
  void write_null();
  void write_bool(bool v);
  void write_u64(std::uint64_t v);
  void write_i64(std::int64_t v);
  void write_f32(float v);
  void write_f64(double v);
  void write_string(std::string_view v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  // Splices a parsed value (object keys in the value's own order).
  void write_json(const nlohmann::json& v);
  void write_json(const nlohmann::ordered_json& v);
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void close_level(char bracket);
  template <class J>
  void write_json_impl(const J& v);
  std::string out_;
  Style style_;
  struct Level {
    bool has_value = false;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Float texts as the writer produces them: 0.1f -> "0.1", 8.0f -> "8.0", 1e-7f -> "1e-7",
// 3.4028235e38f -> "3.4028235e38". Non-finite values give "null".
std::string format_f32(float v);
std::string format_f64(double v);

// ---------------------------------------------------------------------------------------------
// Codecs: how a C++ type is read and written. A codec has
//   static void read(Source&, T&);  static void write(Writer&, const T&);
// and, for optional types, static bool is_none(const T&).

template <class T, class Enable = void>
struct Codec;  // specialise for your types (records: derive from RecordCodec)

// Enumerations read and written by name; specialise with `static constexpr std::string_view
// names[] = {...}` listing the JSON names of the values 0..n-1 in declared order.
template <class E>
struct EnumNames;

template <class T, class = void>
struct has_enum_names : std::false_type {};
template <class T>
struct has_enum_names<T, std::void_t<decltype(EnumNames<T>::names)>> : std::true_type {};

template <>
struct Codec<bool> {
  static void read(Source& s, bool& v) { v = s.read_bool(); }
  static void write(Writer& w, bool v) { w.write_bool(v); }
};
template <>
struct Codec<std::uint32_t> {
  static void read(Source& s, std::uint32_t& v) { v = s.read_u32(); }
  static void write(Writer& w, std::uint32_t v) { w.write_u64(v); }
};
template <>
struct Codec<std::uint64_t> {
  static void read(Source& s, std::uint64_t& v) { v = s.read_u64(); }
  static void write(Writer& w, std::uint64_t v) { w.write_u64(v); }
};
template <>
struct Codec<std::int64_t> {
  static void read(Source& s, std::int64_t& v) { v = s.read_i64(); }
  static void write(Writer& w, std::int64_t v) { w.write_i64(v); }
};
template <>
struct Codec<float> {
  static void read(Source& s, float& v) { v = s.read_f32(); }
  static void write(Writer& w, float v) { w.write_f32(v); }
};
template <>
struct Codec<double> {
  static void read(Source& s, double& v) { v = s.read_f64(); }
  static void write(Writer& w, double v) { w.write_f64(v); }
};
template <>
struct Codec<std::string> {
  static void read(Source& s, std::string& v) { v = s.read_string("a string"); }
  static void write(Writer& w, const std::string& v) { w.write_string(v); }
};
// Any JSON value, kept as it is.
template <>
struct Codec<nlohmann::json> {
  static void read(Source& s, nlohmann::json& v) { v = s.read_any(); }
  static void write(Writer& w, const nlohmann::json& v) { w.write_json(v); }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && has_enum_names<E>::value>> {
  static constexpr std::span<const std::string_view> names() { return EnumNames<E>::names; }
  static void read(Source& s, E& v) { v = static_cast<E>(s.read_enum(names())); }
  static void write(Writer& w, E v) { w.write_string(names()[static_cast<std::size_t>(v)]); }
  static std::string_view name(E v) { return names()[static_cast<std::size_t>(v)]; }
};

// Value or null, with the codec C for the value.
template <class C>
struct Optional {
  template <class T>
  static void read(Source& s, std::optional<T>& v) {
    if (s.read_null()) {
      v.reset();
      return;
    }
    T inner{};
    C::read(s, inner);
    v = std::move(inner);
  }
  template <class T>
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) C::write(w, *v);
    else w.write_null();
  }
  template <class T>
  static bool is_none(const std::optional<T>& v) { return !v.has_value(); }
};

// A JSON array of elements read and written with C; expectation "a sequence".
template <class C>
struct List {
  template <class T>
  static void read(Source& s, std::vector<T>& v) {
    v.clear();
    s.read_seq("a sequence", [&](Source& e) {
      T item{};
      C::read(e, item);
      v.push_back(std::move(item));
    });
  }
  template <class T>
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) C::write(w, item);
    w.end_array();
  }
};

template <class T>
struct Codec<std::optional<T>> : Optional<Codec<T>> {};
template <class T>
struct Codec<std::vector<T>> : List<Codec<T>> {};

// An instant held as nanoseconds since the Unix epoch (std::int64_t), written as RFC 3339 UTC
// text with the shortest of 0, 3, 6 or 9 fraction digits and "Z", read leniently (offsets are
// taken away). Expectation "an RFC 3339 formatted date and time string".
struct Rfc3339 {
  static void read(Source& s, std::int64_t& v);
  static void write(Writer& w, std::int64_t v);
};

// ---------------------------------------------------------------------------------------------
// Records

using FieldFlags = unsigned;
// The key must be in the object and the element in the array form.
inline constexpr FieldFlags required = 0;
// A key left out of the object keeps the record's default value.
inline constexpr FieldFlags default_when_absent = 1u << 0;
// An array form ending before the element keeps the record's default value.
inline constexpr FieldFlags default_when_short = 1u << 1;
inline constexpr FieldFlags defaulted = default_when_absent | default_when_short;
// The writer leaves the key out while the value is none (optional fields only).
inline constexpr FieldFlags omit_if_none = 1u << 2;

template <class T>
class Record {
 public:
  using Reader = std::function<void(Source&, T&)>;
  using Writer_ = std::function<void(Writer&, const T&)>;
  using IsNone = std::function<bool(const T&)>;

  // `name` gives the expectations "struct <name>" and "struct <name> with N elements".
  explicit Record(std::string_view name) : expecting_("struct " + std::string(name)) {}

  // Where absent fields take their values from (default: T{}), called at every read.
  Record& defaults(std::function<T()> make) {
    make_default_ = std::move(make);
    return *this;
  }

  // A member read and written with codec C (default Codec<M>).
  template <class C = void, class M>
  Record& field(std::string_view key, M T::*member, FieldFlags flags = required) {
    using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
    Field f{std::string(key), flags,
            [member](Source& s, T& t) { Use::read(s, t.*member); },
            [member](Writer& w, const T& t) { Use::write(w, t.*member); }, {}};
    if constexpr (requires(const M& m) { Use::is_none(m); }) {
      f.is_none = [member](const T& t) { return Use::is_none(t.*member); };
    }
    return add(std::move(f));
  }

  // A field with its own reader and writer (for example a tri-state optional).
  Record& custom(std::string_view key, FieldFlags flags, Reader read, Writer_ write,
                 IsNone is_none = {}) {
    return add(Field{std::string(key), flags, std::move(read), std::move(write), std::move(is_none)});
  }

  std::string_view expecting() const { return expecting_; }
  std::size_t size() const { return fields_.size(); }
  T make_default() const { return make_default_ ? make_default_() : T{}; }

  // Reads into `out`, starting from the defaults; on a fault `out` is left half-filled (the
  // top-level read throws it away).
  void read(Source& s, T& out) const {
    out = make_default();
    Visitor v{*this, out};
    s.read_record(v);
  }

  void write(Writer& w, const T& v) const {
    w.begin_object();
    for (const Field& f : fields_) {
      if ((f.flags & omit_if_none) && f.is_none && f.is_none(v)) continue;
      w.key(f.key);
      f.write(w, v);
    }
    w.end_object();
  }

 private:
  struct Field {
    std::string key;
    FieldFlags flags;
    Reader read;
    Writer_ write;
    IsNone is_none;
  };

  static constexpr std::size_t kMaxFields = 256;

  Record& add(Field f) {
    if (fields_.size() >= kMaxFields) throw std::logic_error("json record with too many fields");
    const std::size_t i = fields_.size();
    auto pos = std::lower_bound(index_.begin(), index_.end(), f.key,
                                [](const auto& e, const std::string& k) { return e.first < k; });
    index_.insert(pos, {f.key, i});
    fields_.push_back(std::move(f));
    with_elements_ = expecting_ + " with " + std::to_string(fields_.size()) + " elements";
    return *this;
  }

  std::ptrdiff_t find(std::string_view key) const {
    auto it = std::lower_bound(index_.begin(), index_.end(), key,
                               [](const auto& e, std::string_view k) { return std::string_view(e.first) < k; });
    if (it != index_.end() && it->first == key) return static_cast<std::ptrdiff_t>(it->second);
    return -1;
  }

  struct Visitor final : RecordVisitor {
    const Record& rec;
    T& out;
    Visitor(const Record& r, T& o) : rec(r), out(o) {}
    std::string_view expecting() const override { return rec.expecting_; }
    void visit_map(MapAccess& map) const override {
      std::bitset<kMaxFields> seen;
      std::string_view key;
      while (map.next_key(key)) {
        std::ptrdiff_t i = rec.find(key);
        if (i < 0) {
          map.skip_value();
          continue;
        }
        const Field& f = rec.fields_[static_cast<std::size_t>(i)];
        if (seen[static_cast<std::size_t>(i)]) fail_duplicate_field(f.key);
        f.read(map.value(), out);
        seen[static_cast<std::size_t>(i)] = true;
      }
      for (std::size_t i = 0; i < rec.fields_.size(); ++i) {
        if (!seen[i] && !(rec.fields_[i].flags & default_when_absent)) fail_missing_field(rec.fields_[i].key);
      }
    }
    void visit_seq(SeqAccess& seq) const override {
      for (std::size_t i = 0; i < rec.fields_.size(); ++i) {
        Source* s = seq.next();
        if (!s) {
          if (rec.fields_[i].flags & default_when_short) continue;
          fail_invalid_length(i, rec.with_elements_);
        }
        rec.fields_[i].read(*s, out);
      }
    }
  };

  std::string expecting_;
  std::function<T()> make_default_;
  std::vector<Field> fields_;
  std::string with_elements_;
  std::vector<std::pair<std::string, std::size_t>> index_;  // keys sorted, with field positions
};

// Base for record codecs: `Codec<T>::describe()` returns the Record<T>, built once.
template <class T>
struct RecordCodec {
  static const Record<T>& record() {
    static const Record<T> r = Codec<T>::describe();
    return r;
  }
  static void read(Source& s, T& v) { record().read(s, v); }
  static void write(Writer& w, const T& v) { record().write(w, v); }
};

// ---------------------------------------------------------------------------------------------
// Entry points

// Runs `root` on the whole text (which must hold exactly one value, with white space around
// it) / on a parsed value; returns the first fault.
Status read_text_with(std::string_view text, FunctionRef<void(Source&)> root);
Status read_value_with(const nlohmann::json& value, FunctionRef<void(Source&)> root);

template <class T, class C = Codec<T>>
Result<T> read_text(std::string_view text) {
  T out{};
  if (auto read = read_text_with(text, [&](Source& s) { C::read(s, out); }); !read) {
    return runtime::failure(std::move(read).error());
  }
  return out;
}

template <class T, class C = Codec<T>>
Result<T> read_value(const nlohmann::json& value) {
  T out{};
  if (auto read = read_value_with(value, [&](Source& s) { C::read(s, out); }); !read) {
    return runtime::failure(std::move(read).error());
  }
  return out;
}

template <class T, class C = Codec<T>>
void write(Writer& w, const T& v) {
  C::write(w, v);
}

template <class T, class C = Codec<T>>
std::string to_text(const T& v, Style style = Style::compact) {
  Writer w(style);
  C::write(w, v);
  return w.take();
}

// Checks that `text` is one well-formed JSON value (with white space around it) and parses it,
// with the same syntax messages and positions as the typed readers.
Result<nlohmann::json> parse(std::string_view text);

}  // namespace tovrane::json
