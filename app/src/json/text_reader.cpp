// Typed reading straight from JSON text: one pass, no intermediate tree, so repeated keys are
// visible, members come in document order and every fault knows its line and column.
//
// The grammar, the fault texts and the places they point at follow the serde_json reader
// byte for byte, because the files this program reads are also written and checked by other
// tools that report faults the same way.
#include <algorithm>
#include <charconv>
#include <limits>

#include "json/internal.h"
#include "json/json.h"
#include "runtime/utf8.h"

namespace tovrane::json {
namespace {

// Recursive-descent reading over one shared cursor. TextSource owns the text view and the
// position, and passes itself to callbacks as the Source for the next value. TextSeq and TextMap
// keep no position of their own: they step over separators on that same cursor, so each element or
// member handed out has to be read or skipped before the next is asked for. Faults travel as
// ReadFailure exceptions, placed where they are thrown or, when a visitor raised them, on their
// way out. read_text_with catches them and turns them into a failed Status.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// The budget is used up on reaching 0, so 127 nested containers are accepted and the 128th is
// refused.
constexpr int kMaxDepth = 128;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hex digit, which decode_hex relies on to tell a bad digit
// from the value 0.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class TextSource;

// Steps through the elements of an array whose '[' is already consumed. The closing ']' is left in
// place for end_seq.
class TextSeq final : public SeqAccess {
 public:
  explicit TextSeq(TextSource& src) : src_(src) {}
  Source* next() override;

 private:
  TextSource& src_;
  // Until the first element has been handed out, a comma is not accepted as a separator.
  bool first_ = true;
};

// Steps through the members of an object whose '{' is already consumed. After next_key returns
// true, exactly one of value or skip_value must follow, since both consume the colon. The closing
// '}' is left for end_map.
class TextMap final : public MapAccess {
 public:
  explicit TextMap(TextSource& src) : src_(src) {}
  bool next_key(std::string_view& key) override;
  Source& value() override;
  void skip_value() override;

 private:
  TextSource& src_;
  bool first_ = true;
};

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : s_(text) {}

  // ---- positions and faults -----------------------------------------------------------------

  void place(ReadFailure& f, std::size_t index) const {
    f.line = 1;
    f.column = 0;
    const std::size_t end = std::min(index, s_.size());
    for (std::size_t j = 0; j < end; ++j) {
      if (s_[j] == '\n') {
        ++f.line;
        f.column = 0;
      } else {
        ++f.column;
      }
    }
  }
  // A fault caused by a byte already consumed.
  [[noreturn]] void error(const char* reason) const {
    ReadFailure f{reason};
    place(f, i_);
    throw f;
  }
  // A fault caused by the byte about to be consumed.
  [[noreturn]] void peek_error(const char* reason) const {
    ReadFailure f{reason};
    // The clamp makes a fault at the end of the text point at its last byte instead of one past
    // it.
    place(f, std::min(s_.size(), i_ + 1));
    throw f;
  }
  // Gives a fault raised by a visitor the place where the reader stands now.
  void fix(ReadFailure& f) const {
    if (f.line == 0) place(f, i_);
  }
  // Wraps visitor calls made after a value was consumed, so a visitor's complaint points at the
  // end of that value. The bare throw rethrows the same object, including the place just filled
  // in.
  template <class F>
  void fixing(F&& f) {
    try {
      f();
    } catch (ReadFailure& e) {
      fix(e);
      throw;
    }
  }

  // ---- bytes ---------------------------------------------------------------------------------

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  // Returns -1 at the end without moving. The cast to unsigned char keeps bytes from 0x80 up from
  // looking like that -1.
  int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  // Has no bounds check, so callers must first have seen a byte with peek or ws.
  void eat() { ++i_; }

  // Skips the four JSON white space bytes and returns the next byte without consuming it, or -1 at
  // the end.
  int ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  // Must run before the opening bracket is eaten, because peek_error places the fault on the byte
  // still ahead, here the bracket itself.
  void enter() {
    if (--depth_ == 0) peek_error(kRecursionLimit);
  }
  void leave() { ++depth_; }

  // The caller has eaten the first letter. What follows the word is not examined: in "nullx" the
  // "x" is left for whichever reader looks for a separator or the end next.
  void parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      const int c = next();
      if (c < 0) error(kEofValue);
      if (c != static_cast<unsigned char>(*p)) error(kExpectedIdent);
    }
  }

  // ---- numbers -------------------------------------------------------------------------------

  // Reads a number whose '-' (if any) has been consumed.
  Number parse_number(bool positive) {
    const std::size_t start = i_;
    const int first = next();
    if (first < 0) error(kEofValue);
    if (first == '0') {
      // A leading zero must stand alone, so "01" fails here, placed on the "1".
      if (is_digit(peek())) peek_error(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek())) eat();
    } else {
      error(kInvalidNumber);
    }
    // Everything from start to here is digits, so the integer conversion below can fail only by
    // overflow.
    const std::size_t int_end = i_;
    bool floating = false;
    if (peek() == '.') {
      eat();
      if (!is_digit(peek())) {
        if (peek() < 0) peek_error(kEofValue);
        peek_error(kInvalidNumber);
      }
      while (is_digit(peek())) eat();
      floating = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      // Consumes the byte before judging it, so that error places the fault on the offending byte.
      const int c = next();
      if (c < 0) error(kEofValue);
      if (!is_digit(c)) error(kInvalidNumber);
      while (is_digit(peek())) eat();
      floating = true;
    }

    Number n;
    if (!floating) {
      std::uint64_t mag = 0;
      // A magnitude above 18446744073709551615 leaves this branch and is converted as floating
      // point below, so a long integer loses precision instead of failing.
      auto r = std::from_chars(s_.data() + start, s_.data() + int_end, mag);
      if (r.ec == std::errc()) {
        if (positive) {
          n.kind = Number::Kind::unsigned_integer;
          n.u = mag;
          return n;
        }
        if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
          n.kind = Number::Kind::negative_integer;
          // 2^63 has no positive int64 counterpart, so it cannot be cast and then negated;
          // -9223372036854775808 is mapped to the minimum directly.
          n.i = mag == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(mag);
          return n;
        }
        // -0 and integers below the 64-bit range are read as floating point.
        n.kind = Number::Kind::floating;
        // Negating after the conversion to double keeps the sign of zero, so "-0" yields -0.0.
        n.f = -static_cast<double>(mag);
        return n;
      }
    }
    n.kind = Number::Kind::floating;
    n.f = to_double(start, i_, positive);
    return n;
  }

  // Converts the digits without their sign, which is applied at the end. from_chars reports
  // overflow and underflow with the same code, so the text is examined again: too large is a
  // fault, too small becomes zero.
  double to_double(std::size_t start, std::size_t end, bool positive) const {
    double v = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + end, v);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow or underflow: decide by the decimal magnitude of the first significant digit.
      std::string_view t = s_.substr(start, end - start);
      std::size_t e = t.find_first_of("eE");
      std::string_view mant = t.substr(0, e);
      long long exp = 0;
      if (e != std::string_view::npos) {
        std::string_view es = t.substr(e + 1);
        bool neg = !es.empty() && es[0] == '-';
        if (!es.empty() && (es[0] == '+' || es[0] == '-')) es.remove_prefix(1);
        // The cap keeps an exponent of any length from overflowing long long, while staying far
        // beyond what a double can hold.
        for (char c : es) exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000LL);
        if (neg) exp = -exp;
      }
      std::size_t dot = mant.find('.');
      std::size_t int_digits = dot == std::string_view::npos ? mant.size() : dot;
      long long lead = 0;  // decimal exponent of the first non-zero digit, plus one
      bool found = false;
      for (std::size_t k = 0; k < mant.size(); ++k) {
        if (mant[k] == '.' || mant[k] == '0') continue;
        // "123e400" gives lead 3, and 3 + 400 is positive, so it is out of range. "0.001e-400"
        // gives lead -2, and -2 - 400 is negative, so it becomes zero.
        lead = k < int_digits ? static_cast<long long>(int_digits - k)
                              : -static_cast<long long>(k - int_digits - 1);
        found = true;
        break;
      }
      if (found && lead + exp > 0) error(kNumberOutOfRange);
      v = 0;
    }
    return positive ? v : -v;
  }

  // Checks the same grammar as parse_number but converts nothing, so a skipped 1e999 passes where
  // reading it would be out of range. A number cut short by the end of the text is reported as
  // invalid here, not as an EOF.
  void ignore_number() {
    switch (next()) {
      case '0':
        if (is_digit(peek())) peek_error(kInvalidNumber);
        break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        while (is_digit(peek())) eat();
        break;
      default:
        error(kInvalidNumber);
    }
    if (peek() == '.') {
      eat();
      if (!is_digit(peek())) peek_error(kInvalidNumber);
      while (is_digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      if (!is_digit(next())) error(kInvalidNumber);
      while (is_digit(peek())) eat();
    }
  }

  // ---- strings -------------------------------------------------------------------------------

  static bool needs_attention(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

  std::uint32_t decode_hex() {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      error(kEofString);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(static_cast<unsigned char>(s_[i_]));
      // Advances before the check so that the fault lands on the bad digit.
      ++i_;
      if (v < 0) error(kInvalidEscape);
      n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return n;
  }

  void parse_escape(std::string& out) {
    const int c = next();
    if (c < 0) error(kEofString);
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: error(kInvalidEscape);
    }
    std::uint32_t n = decode_hex();
    // A trailing surrogate cannot come first; it shares the fault text of an unpaired leading one.
    if (n >= 0xDC00 && n <= 0xDFFF) error(kLoneSurrogate);
    if (n >= 0xD800 && n <= 0xDBFF) {
      if (peek() < 0) error(kEofString);
      if (peek() != '\\') {
        // Eaten only so that the fault points at the byte found in place of the second escape.
        eat();
        error(kUnexpectedEndOfHexEscape);
      }
      eat();
      if (peek() < 0) error(kEofString);
      if (peek() != 'u') {
        eat();
        error(kUnexpectedEndOfHexEscape);
      }
      eat();
      const std::uint32_t n2 = decode_hex();
      if (n2 < 0xDC00 || n2 > 0xDFFF) error(kLoneSurrogate);
      // Each half carries ten bits: D83D and DE00 give 0x3D << 10 = 0xF400, joined with 0x200 to
      // 0xF600, plus 0x10000 = 0x1F600.
      n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    }
    utf8::append(out, static_cast<char32_t>(n));
  }

  // Reads a string whose opening quote has been consumed. The view points into the text when
  // there were no escapes, else into `scratch`.
  std::string_view parse_str(std::string& scratch) {
    // Cleared even when the string turns out to have no escapes, so any earlier view into the same
    // scratch is dead once this is called.
    scratch.clear();
    bool copied = false;
    // Start of the plain run not yet copied. For "ab\ncd" the scratch receives "ab", then the
    // newline, then "cd" at the closing quote.
    std::size_t start = i_;
    for (;;) {
      while (i_ < s_.size() && !needs_attention(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ == s_.size()) error(kEofString);
      const char c = s_[i_];
      if (c == '"') {
        std::string_view result;
        if (copied) {
          scratch.append(s_.substr(start, i_ - start));
          result = scratch;
        } else {
          result = s_.substr(start, i_ - start);
        }
        ++i_;
        // Checked over the finished string and after the closing quote is consumed, so the fault
        // is placed at that quote and not at the malformed byte.
        if (!utf8::is_valid(result)) error(kInvalidCodePoint);
        return result;
      }
      if (c == '\\') {
        scratch.append(s_.substr(start, i_ - start));
        ++i_;
        parse_escape(scratch);
        start = i_;
        copied = true;
      } else {
        // Steps over the control byte so that the fault is placed on it.
        ++i_;
        error(kControlCharacter);
      }
    }
  }

  // Checks quotes, escapes and control bytes but builds no text, so malformed UTF-8 and unpaired
  // surrogates pass in skipped strings although parse_str refuses them.
  void ignore_str() {
    for (;;) {
      while (i_ < s_.size() && !needs_attention(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ == s_.size()) error(kEofString);
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c != '\\') error(kControlCharacter);
      ++i_;
      const int e = next();
      if (e < 0) error(kEofString);
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': decode_hex(); break;
        default: error(kInvalidEscape);
      }
    }
  }

  // ---- faults naming what was found ----------------------------------------------------------

  [[noreturn]] void peek_invalid_type(std::string_view expected) {
    std::string found;
    const int c = peek();
    switch (c) {
      case 'n':
        eat();
        parse_ident("ull");
        found = internal::found_null();
        break;
      case 't':
        eat();
        parse_ident("rue");
        found = internal::found_bool(true);
        break;
      case 'f':
        eat();
        parse_ident("alse");
        found = internal::found_bool(false);
        break;
      case '-':
        eat();
        found = internal::found_number(parse_number(false));
        break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        found = internal::found_number(parse_number(true));
        break;
      case '"':
        eat();
        found = internal::found_string(parse_str(scratch_));
        break;
      case '[': found = internal::found_seq(); break;
      case '{': found = internal::found_map(); break;
      default: peek_error(kExpectedValue);
    }
    ReadFailure f{"invalid type: " + found + ", expected " + std::string(expected)};
    place(f, i_);
    throw f;
  }

  // ---- containers ----------------------------------------------------------------------------

  void parse_object_colon() {
    const int c = ws();
    if (c == ':') {
      eat();
      return;
    }
    if (c >= 0) peek_error(kExpectedColon);
    peek_error(kEofObject);
  }

  // Consumes the ']' that TextSeq leaves behind. When a visitor stopped early, what remains
  // decides the fault: ",]" is a trailing comma, anything else counts as trailing characters.
  void end_seq() {
    const int c = ws();
    if (c == ']') {
      eat();
      return;
    }
    if (c == ',') {
      eat();
      if (ws() == ']') peek_error(kTrailingComma);
      peek_error(kTrailingCharacters);
    }
    if (c >= 0) peek_error(kTrailingCharacters);
    peek_error(kEofList);
  }

  // Object counterpart of end_seq, but any comma is reported as a trailing comma without looking
  // at what follows it.
  void end_map() {
    const int c = ws();
    if (c == '}') {
      eat();
      return;
    }
    if (c == ',') peek_error(kTrailingComma);
    if (c >= 0) peek_error(kTrailingCharacters);
    peek_error(kEofObject);
  }

  // Runs `body` over the members of a container just opened; a fault from `body` that has no
  // place yet gets the place after the container's closing attempt, as the reference reader does.
  template <class Body, class End>
  void container(Body&& body, End&& end) {
    try {
      body();
    } catch (ReadFailure& f) {
      // Faults from inside an element usually have a place already. For one raised by the visitor
      // itself, end() is tried first so that the cursor moves past the closing bracket if it is
      // next; a fault from that attempt is dropped in favour of the first one.
      if (f.line == 0) {
        try {
          end();
        } catch (ReadFailure&) {
        }
        fix(f);
      }
      throw;
    }
    leave();
    end();
  }

  // For places where a value is required: the end of the text is a fault here, while ws merely
  // returns -1.
  int value_start() {
    const int c = ws();
    if (c < 0) peek_error(kEofValue);
    return c;
  }

  // ---- Source --------------------------------------------------------------------------------

  void read_number(std::string_view expected, FunctionRef<void(const Number&)> visit) override {
    const int c = value_start();
    Number n;
    if (c == '-') {
      eat();
      n = parse_number(false);
    } else if (is_digit(c)) {
      n = parse_number(true);
    } else {
      peek_invalid_type(expected);
    }
    fixing([&] { visit(n); });
  }

  bool read_bool() override {
    const int c = value_start();
    if (c == 't') {
      eat();
      parse_ident("rue");
      return true;
    }
    if (c == 'f') {
      eat();
      parse_ident("alse");
      return false;
    }
    peek_invalid_type("a boolean");
  }

  void read_string(std::string_view expected, FunctionRef<void(std::string_view)> visit) override {
    const int c = value_start();
    if (c != '"') peek_invalid_type(expected);
    eat();
    std::string_view s = parse_str(scratch_);
    // The view may point into scratch_, which the next string value overwrites, so a visitor that
    // wants to keep the text has to copy it.
    fixing([&] { visit(s); });
  }
  using Source::read_string;

  // On false only white space has been consumed, so the caller can go on to read the value with
  // another method. The end of the text also gives false and is left for that next read to report.
  // Once an "n" is seen, the whole word must follow.
  bool read_null() override {
    if (ws() != 'n') return false;
    eat();
    parse_ident("ull");
    return true;
  }

  // Returns the position of the string in `names`, the first one if a name is repeated.
  std::size_t read_variant(std::span<const std::string_view> names) {
    const int c = value_start();
    if (c != '"') peek_invalid_type("variant identifier");
    eat();
    std::string_view s = parse_str(scratch_);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == s) return k;
    }
    ReadFailure f;
    // fail_unknown_variant throws, so it is caught here to add the place just after the closing
    // quote.
    try {
      fail_unknown_variant(s, names);
    } catch (ReadFailure& e) {
      f = std::move(e);
    }
    fix(f);
    throw f;
  }

  // Accepts "name" or {"name": null}. The object form is handled without container, so enter and
  // leave are paired by hand.
  std::size_t read_enum(std::span<const std::string_view> names) override {
    const int c = ws();
    if (c == '{') {
      enter();
      eat();
      const std::size_t k = read_variant(names);
      parse_object_colon();
      const int u = value_start();
      if (u != 'n') peek_invalid_type("unit");
      eat();
      parse_ident("ull");
      leave();
      const int e = ws();
      if (e == '}') {
        eat();
        return k;
      }
      // The byte was only looked at, so error places this fault just before it.
      if (e >= 0) error(kExpectedValue);
      error(kEofObject);
    }
    if (c == '"') return read_variant(names);
    if (c >= 0) peek_error(kExpectedValue);
    peek_error(kEofValue);
  }

  // The callback must consume exactly one value per call; otherwise the next separator check looks
  // at the wrong byte.
  void read_seq(std::string_view expected, FunctionRef<void(Source&)> element) override {
    const int c = value_start();
    if (c != '[') peek_invalid_type(expected);
    enter();
    eat();
    TextSeq seq(*this);
    container(
        [&] {
          while (Source* e = seq.next()) element(*e);
        },
        [&] { end_seq(); });
  }

  // A record may be an array, visited by position, or an object, visited by key. Elements or
  // members the visitor leaves unread make end_seq or end_map fail.
  void read_record(const RecordVisitor& record) override {
    const int c = value_start();
    if (c == '[') {
      enter();
      eat();
      TextSeq seq(*this);
      container([&] { record.visit_seq(seq); }, [&] { end_seq(); });
    } else if (c == '{') {
      enter();
      eat();
      TextMap map(*this);
      container([&] { record.visit_map(map); }, [&] { end_map(); });
    } else {
      peek_invalid_type(record.expecting());
    }
  }

  // Passes over one value with a loop instead of recursion, though enter still limits the depth.
  // `enclosing` is the innermost open container and `stack` holds the ones around it. In
  // [1,{"a":2}] the '[' moves to the stack when '{' opens; after the 2, '}' closes, '[' is popped,
  // and ']' ends the skip with the stack empty.
  void skip() override {
    std::string stack;  // enclosing containers, outermost first
    int enclosing = 0;
    for (;;) {
      int frame = 0;
      switch (value_start()) {
        case 'n': eat(); parse_ident("ull"); break;
        case 't': eat(); parse_ident("rue"); break;
        case 'f': eat(); parse_ident("alse"); break;
        case '-': eat(); ignore_number(); break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          ignore_number();
          break;
        case '"': eat(); ignore_str(); break;
        case '[':
        case '{':
          if (enclosing) stack += static_cast<char>(enclosing);
          enclosing = 0;
          frame = peek();
          enter();
          eat();
          break;
        default: peek_error(kExpectedValue);
      }
      bool accept_comma;
      if (frame) {
        // Right after an opening bracket a closing one is allowed but a comma is not.
        accept_comma = false;
      } else if (enclosing) {
        frame = enclosing;
        enclosing = 0;
        accept_comma = true;
      } else if (!stack.empty()) {
        frame = static_cast<unsigned char>(stack.back());
        stack.pop_back();
        accept_comma = true;
      } else {
        return;
      }
      for (;;) {
        const int c = ws();
        if (c == ',' && accept_comma) {
          eat();
          break;
        }
        if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
          eat();
          leave();
          // The container just closed was not on the stack, so an empty stack means the outermost
          // value is finished.
          if (stack.empty()) return;
          frame = static_cast<unsigned char>(stack.back());
          stack.pop_back();
          accept_comma = true;
          continue;
        }
        if (c < 0) peek_error(frame == '[' ? kEofList : kEofObject);
        if (accept_comma) peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        break;
      }
      if (frame == '{') {
        // After a comma a key is required, so a skipped {"a":1,} reports that the key must be a
        // string, whereas next_key reports a trailing comma.
        const int k = ws();
        if (k == '"') {
          eat();
        } else if (k >= 0) {
          peek_error(kKeyMustBeString);
        } else {
          peek_error(kEofObject);
        }
        ignore_str();
        const int colon = ws();
        if (colon == ':') {
          eat();
        } else if (colon >= 0) {
          peek_error(kExpectedColon);
        } else {
          peek_error(kEofObject);
        }
      }
      enclosing = frame;
    }
  }

  // Builds a tree by calling itself through TextSeq and TextMap; enter bounds that recursion.
  // Numbers keep the kind parse_number chose.
  nlohmann::json read_any() override {
    const int c = value_start();
    switch (c) {
      case 'n': eat(); parse_ident("ull"); return nullptr;
      case 't': eat(); parse_ident("rue"); return true;
      case 'f': eat(); parse_ident("alse"); return false;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        const bool positive = c != '-';
        if (!positive) eat();
        const Number n = parse_number(positive);
        switch (n.kind) {
          case Number::Kind::unsigned_integer: return n.u;
          case Number::Kind::negative_integer: return n.i;
          case Number::Kind::floating: return n.f;
        }
        return nullptr;
      }
      case '"': eat(); return std::string(parse_str(scratch_));
      case '[': {
        enter();
        eat();
        nlohmann::json arr = nlohmann::json::array();
        TextSeq seq(*this);
        container(
            [&] {
              while (Source* e = seq.next()) arr.push_back(e->read_any());
            },
            [&] { end_seq(); });
        return arr;
      }
      case '{': {
        enter();
        eat();
        nlohmann::json obj = nlohmann::json::object();
        TextMap map(*this);
        container(
            [&] {
              std::string_view key;
              while (map.next_key(key)) {
                // Copied before the value is read, because a nested object reads its own keys into
                // the same key_scratch_.
                std::string k(key);
                // A repeated key overwrites the earlier value, so the last one wins.
                obj[k] = map.value().read_any();
              }
            },
            [&] { end_map(); });
        return obj;
      }
      default: peek_error(kExpectedValue);
    }
  }

  // Only white space may follow the root value.
  void end() {
    if (ws() >= 0) peek_error(kTrailingCharacters);
  }

  std::string& key_scratch() { return key_scratch_; }

 private:
  std::string_view s_;
  // Index of the next byte, and so also the number of bytes consumed, which is what place expects.
  std::size_t i_ = 0;
  // Levels still available, counting down from kMaxDepth.
  int depth_ = kMaxDepth;
  std::string scratch_;
  // Separate from scratch_, so a key with escapes stays readable while its string value is read.
  // Reading any further key, nested ones included, overwrites it.
  std::string key_scratch_;
};

// Returns the shared source standing in front of the next element, or null at ']'. Because the
// bracket is not consumed, asking again gives null again.
Source* TextSeq::next() {
  int c = src_.ws();
  if (c == ']') return nullptr;
  if (c == ',' && !first_) {
    src_.eat();
    c = src_.ws();
  } else if (c >= 0) {
    // A later element without a comma before it, as in "[1 2]".
    if (!first_) src_.peek_error(kExpectedListCommaOrEnd);
    first_ = false;
  } else {
    src_.peek_error(kEofList);
  }
  // Reachable only after a comma, since a plain closing bracket has already returned above.
  if (c == ']') src_.peek_error(kTrailingComma);
  if (c < 0) src_.peek_error(kEofValue);
  return &src_;
}

// The key view points into the text or, after escapes, into the shared key scratch, so it holds
// only until the next key is read at any level.
bool TextMap::next_key(std::string_view& key) {
  int c = src_.ws();
  if (c == '}') return false;
  if (c == ',' && !first_) {
    src_.eat();
    c = src_.ws();
  } else if (c >= 0) {
    if (!first_) src_.peek_error(kExpectedObjectCommaOrEnd);
    first_ = false;
  } else {
    src_.peek_error(kEofObject);
  }
  if (c == '"') {
    src_.eat();
    key = src_.parse_str(src_.key_scratch());
    return true;
  }
  if (c == '}') src_.peek_error(kTrailingComma);
  if (c < 0) src_.peek_error(kEofValue);
  src_.peek_error(kKeyMustBeString);
}

// Consumes just the colon; the caller still has to read the value from the returned source.
Source& TextMap::value() {
  src_.parse_object_colon();
  return src_;
}

void TextMap::skip_value() {
  src_.parse_object_colon();
  src_.skip();
}

}  // namespace

Status read_text_with(std::string_view text, FunctionRef<void(Source&)> root) {
  TextSource src(text);
  try {
    root(src);
    // Runs only when root returned normally, so a fault inside the value takes precedence over
    // trailing text.
    src.end();
  } catch (ReadFailure& f) {
    // Last chance to place a fault that no container or visitor wrapper has placed. Exceptions
    // other than ReadFailure pass through to the caller.
    src.fix(f);
    return runtime::failure(internal::to_error(std::move(f)));
  }
  return {};
}

Result<nlohmann::json> parse(std::string_view text) {
  nlohmann::json out;
  // `out` may already be filled when trailing characters make the read fail; it is then dropped
  // and only the error returned.
  if (auto read = read_text_with(text, [&](Source& s) { out = s.read_any(); }); !read) {
    return runtime::failure(std::move(read).error());
  }
  return out;
}

}  // namespace tovrane::json
