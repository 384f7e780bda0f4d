/*
 * Parses a subset of Fluent into messages and formats them with named arguments. parse_resource
 * cuts the text into lines, groups each entry with its indented lines and sends value and
 * attributes through header, read_pattern and PatternReader. Those throw errors as strings, which
 * parse_resource catches per entry, so one bad entry does not stop the rest. Bundle indexes the
 * parsed messages by id and formats them by recursion between patterns and expressions.
 * decode_utf8_lossy is a separate step that turns raw bytes into well-formed UTF-8.
 */
#include "i18n/fluent.h"

#include "runtime/utf8.h"

#include <algorithm>
#include <cstdint>

namespace tovrane::i18n {

namespace {

// The isolate pair keeps the writing direction of an inserted value from reordering the text
// around it.
constexpr std::string_view kFirstStrongIsolate = "\xE2\x81\xA8";  // U+2068
constexpr std::string_view kPopDirectionalIsolate = "\xE2\x81\xA9";  // U+2069
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Message references deeper than this are taken for a cycle.
constexpr int kMaxDepth = 32;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }
bool is_blank_line(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }
// A line of spaces alone counts as indent throughout, so cutting the indent off leaves it empty.
std::size_t indent_of(std::string_view line) {
  const std::size_t n = line.find_first_not_of(' ');
  return n == std::string_view::npos ? line.size() : n;
}

// Reads one pattern's text into elements. Errors are thrown as text and caught by the caller,
// which knows the line.
class PatternReader {
 public:
  explicit PatternReader(std::string_view text) : s_(text) {}

  // Alternates runs of text with placeables. Empty runs are not stored, so "{$a}" yields exactly
  // one element, and format_pattern relies on that count to decide about isolates.
  Pattern read() {
    Pattern pattern;
    std::string text;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '{') {
        // The exchange hands the text over and leaves the buffer empty for the next run.
        if (!text.empty()) pattern.push_back(PatternElement{false, std::exchange(text, {}), {}});
        ++i_;
        PatternElement placeable;
        placeable.is_placeable = true;
        placeable.expression = placeable_body();
        pattern.push_back(std::move(placeable));
      } else if (c == '}') {
        throw std::string("a '}' without its '{'");
      } else {
        text += c;
        ++i_;
      }
    }
    if (!text.empty()) pattern.push_back(PatternElement{false, std::move(text), {}});
    return pattern;
  }

 private:
  void skip_blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n')) ++i_;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  std::string identifier() {
    const std::size_t start = i_;
    if (!(i_ < s_.size() && is_alpha(s_[i_]))) throw std::string("an identifier was expected");
    while (i_ < s_.size() && is_id_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  // After the '{': the expression and the closing '}'.
  Expression placeable_body() {
    skip_blank();
    Expression e;
    if (at('{')) {
      ++i_;
      e.kind = Expression::Kind::Placeable;
      // The inner call consumes its own '}', so "{{$x}}" still needs the second one below.
      e.inner = std::make_shared<const Expression>(placeable_body());
    } else if (at('"')) {
      e.kind = Expression::Kind::StringLiteral;
      e.value = string_literal();
    } else if (at('$')) {
      ++i_;
      e.kind = Expression::Kind::Variable;
      e.value = identifier();
    } else if (at('-') && i_ + 1 < s_.size() && is_alpha(s_[i_ + 1])) {
      throw std::string("terms are not part of this catalogue's Fluent");
    } else if (at('-') || (i_ < s_.size() && is_digit(s_[i_]))) {
      e.kind = Expression::Kind::NumberLiteral;
      e.value = number_literal();
    } else if (i_ < s_.size() && is_alpha(s_[i_])) {
      e.kind = Expression::Kind::MessageReference;
      e.value = identifier();
      if (at('.')) {
        ++i_;
        e.attribute = identifier();
      }
      // Looks past blanks for the '(' of a call, then goes back and leaves the blanks to the
      // common skip below.
      const std::size_t after = i_;
      skip_blank();
      if (at('(')) throw std::string("function calls are not part of this catalogue's Fluent");
      i_ = after;
    } else {
      throw std::string("an expression was expected inside '{ }'");
    }
    skip_blank();
    // At the end of the text substr gives an empty view, and the check for '}' then reports the
    // error.
    if (s_.substr(i_, 2) == "->") throw std::string("select expressions are not part of this catalogue's Fluent");
    if (!at('}')) throw std::string("a '}' was expected");
    ++i_;
    return e;
  }

  // Returns the text with its escapes resolved. A backslash as the very last character leaves the
  // loop and is reported as a missing closing quote.
  std::string string_literal() {
    ++i_;  // the opening quote
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\n') throw std::string("a string literal ends at the end of its line");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) break;
      const char escaped = s_[i_++];
      if (escaped == '\\' || escaped == '"') {
        out += escaped;
      } else if (escaped == 'u' || escaped == 'U') {
        const std::size_t digits = escaped == 'u' ? 4 : 6;
        // Checked once for all digits, so the loop below can read without looking at the end
        // again.
        if (i_ + digits > s_.size()) throw std::string("a unicode escape is cut short");
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const char h = s_[i_++];
          cp <<= 4;
          if (is_digit(h)) {
            cp |= static_cast<std::uint32_t>(h - '0');
          } else if (h >= 'a' && h <= 'f') {
            cp |= static_cast<std::uint32_t>(h - 'a' + 10);
          } else if (h >= 'A' && h <= 'F') {
            cp |= static_cast<std::uint32_t>(h - 'A' + 10);
          } else {
            throw std::string("a unicode escape has a character that is not a hex digit");
          }
        }
        // Surrogates and values past U+10FFFF have no UTF-8 form; they become U+FFFD and parsing
        // goes on.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          out += kReplacement;
        } else {
          utf8::append(out, static_cast<char32_t>(cp));
        }
      } else {
        throw std::string("an unknown escape in a string literal");
      }
    }
    throw std::string("a string literal has no closing quote");
  }

  // The number stays as it was written, so "1.50" is also shown as "1.50".
  std::string number_literal() {
    const std::size_t start = i_;
    if (at('-')) ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    if (i_ == digits) throw std::string("a number was expected");
    if (at('.')) {
      ++i_;
      const std::size_t fraction = i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      if (i_ == fraction) throw std::string("a number's fraction has no digits");
    }
    return std::string(s_.substr(start, i_ - start));
  }

  std::string_view s_;
  // The next unread byte; it never passes the end of s_, which is a view and must outlive the
  // reader.
  std::size_t i_ = 0;
};

// One pattern from the text after its '=' and the indented lines that follow it.
std::optional<Pattern> read_pattern(std::string_view inline_text, const std::vector<std::string_view>& block) {
  // The smallest indent among the non-blank lines of the block is removed from each of them. With
  // indents of 4 and 6, common is 4 and the second line keeps two spaces.
  std::size_t common = std::string_view::npos;
  for (std::string_view line : block) {
    if (is_blank_line(line)) continue;
    common = std::min(common, indent_of(line));
    const char first = line[indent_of(line)];
    if (first == '[' || first == '*') throw std::string("variants need a select expression, which this catalogue's Fluent lacks");
  }
  std::vector<std::string_view> parts;
  // The text after '=' loses its own indent and has no part in the common one.
  const std::string_view first = inline_text.substr(std::min(inline_text.size(), indent_of(inline_text)));
  if (!first.empty()) parts.push_back(first);
  for (std::string_view line : block) {
    if (is_blank_line(line)) {
      // Blank lines before any text are dropped and those between text stay as empty lines; the
      // ones at the end are popped below.
      if (!parts.empty()) parts.push_back({});
    } else {
      parts.push_back(line.substr(common));
    }
  }
  while (!parts.empty() && is_blank_line(parts.back())) parts.pop_back();
  // No text at all is no error here: a message may consist of attributes only, and the caller
  // decides.
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) joined += '\n';
    joined += parts[k];
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  // The reader only views joined, so it has to finish before this function returns.
  return PatternReader(joined).read();
}

// "name = rest": the name and the text after '='.
std::pair<std::string, std::string_view> header(std::string_view line) {
  std::size_t i = 0;
  if (i >= line.size() || !is_alpha(line[i])) throw std::string("an identifier was expected");
  while (i < line.size() && is_id_char(line[i])) ++i;
  std::string name(line.substr(0, i));
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '=') throw std::string("'=' was expected after " + name);
  // The name is a copy, but the rest is a view into the line and lives only as long as the
  // caller's text.
  return {std::move(name), line.substr(i + 1)};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
  while (i < b.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Bounds for the first continuation byte. They are narrower after E0 and F0, to refuse
    // overlong forms, after ED, to refuse surrogates, and after F4, to stay within U+10FFFF. Leads
    // such as C0 or F5 keep need at 0 and fail at once.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    // The longest start of a well-formed sequence is replaced by one U+FFFD.
    std::size_t j = i + 1;
    bool ok = need > 0;
    // On a failure j stays at the offending byte, which is then read again as a possible lead. E2
    // 82 41 stops with j at 41, so the first two bytes become one U+FFFD and 'A' is kept.
    for (std::size_t k = 0; ok && k < need; ++k, ++j) {
      if (j >= b.size()) {
        ok = false;
        break;
      }
      const unsigned char c = byte(j);
      const unsigned char min = k == 0 ? lo : 0x80;
      const unsigned char max = k == 0 ? hi : 0xBF;
      if (c < min || c > max) ok = false;
      if (!ok) break;
    }
    if (ok) {
      out.append(b.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    i = ok ? i + need + 1 : std::max(j, i + 1);
  }
  return out;
}

ParseResult parse_resource(std::string_view text) {
  std::vector<std::string_view> lines;
  // The lines are views into text, without '\n' or a '\r' before it. Text that ends in '\n' gives
  // one more, empty line, which the parser skips as blank.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }

  ParseResult result;
  const auto error = [&](std::size_t line, const std::string& what) {
    // Lines are counted from 0 here and reported from 1.
    result.errors.push_back("line " + std::to_string(line + 1) + ": " + what);
  };
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (is_blank_line(line)) {
      ++i;
      continue;
    }
    if (line[0] == '#') {
      const std::size_t marks = line.find_first_not_of('#');
      if (marks > 3 || (marks != std::string_view::npos && line[marks] != ' ')) {
        error(i, "a comment needs one to three '#' and then a space");
      }
      ++i;
      continue;
    }
    // The entry's own lines: indented or blank ones after its first; blank lines at its end are
    // the resource's.
    std::size_t end = i + 1;
    while (end < lines.size() && (lines[end].empty() || lines[end][0] == ' ')) ++end;
    std::size_t last = end;
    while (last > i + 1 && is_blank_line(lines[last - 1])) --last;
    // The message is added only as the last step, so a throw anywhere before it leaves just an
    // error, reported at the entry's first line even if an attribute caused it. Parsing resumes at
    // end, past the whole entry.
    try {
      // An indented line that follows no entry also arrives here and fails, since a name must
      // begin with a letter.
      auto [id, rest] = header(line);
      Message message;
      // Segments: the value's lines, then each attribute from its ".name =" line on.
      std::size_t k = i + 1;
      std::vector<std::string_view> block;
      while (k < last && (is_blank_line(lines[k]) || lines[k][indent_of(lines[k])] != '.')) block.push_back(lines[k++]);
      message.value = read_pattern(rest, block);
      while (k < last) {
        // The loop before stopped at a line whose first non-blank is '.', so one step past the
        // indent skips that dot.
        auto [name, attr_rest] = header(lines[k].substr(indent_of(lines[k]) + 1));
        ++k;
        std::vector<std::string_view> attr_block;
        while (k < last && (is_blank_line(lines[k]) || lines[k][indent_of(lines[k])] != '.')) attr_block.push_back(lines[k++]);
        auto pattern = read_pattern(attr_rest, attr_block);
        if (!pattern) throw std::string("the attribute " + name + " has no value");
        message.attributes.emplace(std::move(name), std::move(*pattern));
      }
      if (!message.value && message.attributes.empty()) throw std::string("the message " + id + " has neither value nor attributes");
      result.resource.messages.emplace_back(std::move(id), std::move(message));
    } catch (const std::string& what) {
      error(i, what);
    }
    i = end;
  }
  return result;
}

Bundle::Bundle(std::shared_ptr<const Resource> resource) : resource_(std::move(resource)) {
  // Without a resource the bundle is empty and no id is found.
  if (!resource_) return;
  // An id defined twice keeps its first definition.
  for (const auto& [id, message] : resource_->messages) messages_.emplace(id, &message);
}

bool Bundle::has_message(std::string_view id) const { return messages_.find(id) != messages_.end(); }

// Gives nothing for an unknown id or a message that has only attributes. Missing arguments and
// broken references do not fail; they show up in the text in braces.
std::optional<std::string> Bundle::format(std::string_view id, const Arguments& arguments) const {
  auto it = messages_.find(id);
  if (it == messages_.end() || !it->second->value) return std::nullopt;
  std::string out;
  format_pattern(*it->second->value, arguments, out, 0);
  return out;
}

void Bundle::format_pattern(const Pattern& pattern, const Arguments& arguments, std::string& out, int depth) const {
  // A placeable that is the whole pattern is inserted bare. "Hello {$name}" has two elements, so
  // its value is wrapped in the isolate pair.
  const bool isolate = pattern.size() > 1;
  for (const PatternElement& element : pattern) {
    if (!element.is_placeable) {
      out += element.text;
      continue;
    }
    if (isolate) out += kFirstStrongIsolate;
    format_expression(element.expression, arguments, out, depth);
    if (isolate) out += kPopDirectionalIsolate;
  }
}

void Bundle::format_expression(const Expression& e, const Arguments& arguments, std::string& out, int depth) const {
  switch (e.kind) {
    case Expression::Kind::StringLiteral:
    case Expression::Kind::NumberLiteral: out += e.value; return;
    // Nested braces add neither depth nor a further isolate pair.
    case Expression::Kind::Placeable: format_expression(*e.inner, arguments, out, depth); return;
    case Expression::Kind::Variable: {
      // Searched from the back, so the last argument of a given name wins.
      auto it = std::find_if(arguments.rbegin(), arguments.rend(), [&](const auto& a) { return a.first == e.value; });
      if (it == arguments.rend()) {
        out += "{$" + e.value + "}";
      } else {
        out += it->second;
      }
      return;
    }
    case Expression::Kind::MessageReference: {
      const std::string shown = e.attribute.empty() ? e.value : e.value + "." + e.attribute;
      if (depth >= kMaxDepth) {
        out += "{???}";
        return;
      }
      auto it = messages_.find(e.value);
      // Stays null for an unknown id, an unknown attribute or a message without a value; all three
      // are shown as "{id}" or "{id.attribute}".
      const Pattern* pattern = nullptr;
      if (it != messages_.end()) {
        if (e.attribute.empty()) {
          if (it->second->value) pattern = &*it->second->value;
        } else if (auto a = it->second->attributes.find(e.attribute); a != it->second->attributes.end()) {
          pattern = &a->second;
        }
      }
      if (!pattern) {
        out += "{" + shown + "}";
        return;
      }
      format_pattern(*pattern, arguments, out, depth + 1);
      return;
    }
  }
}

}  // namespace tovrane::i18n
