#pragma once
// A reader and formatter for the part of Fluent (syntax 1.0) that the back end's catalogue
// uses: messages with a value and attributes, comments, patterns over several indented lines,
// and placeables holding a variable, a string or number literal, a message reference or a
// nested placeable. Terms, select expressions and function calls are refused as syntax errors:
// a resource that needs them is not one of ours, and a resource with any error is dropped whole.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrane::i18n {

// Named text arguments, in the caller's order; of two with the same name the later one counts.
using Arguments = std::vector<std::pair<std::string, std::string>>;

struct Expression {
  enum class Kind { Variable, StringLiteral, NumberLiteral, MessageReference, Placeable };
  Kind kind = Kind::StringLiteral;
  std::string value;      // variable name, literal value, message id
  std::string attribute;  // for a message reference to an attribute
  std::shared_ptr<const Expression> inner;  // a nested placeable
};

struct PatternElement {
  bool is_placeable = false;
  std::string text;  // a text element
  Expression expression;
};
using Pattern = std::vector<PatternElement>;

struct Message {
  std::optional<Pattern> value;
  std::map<std::string, Pattern, std::less<>> attributes;
};

struct Resource {
  // In the order of the text; an id may appear more than once here.
  std::vector<std::pair<std::string, Message>> messages;
};

struct ParseResult {
  Resource resource;
  std::vector<std::string> errors;  // "line N: what"; empty when the text parsed
};

ParseResult parse_resource(std::string_view text);

// Valid UTF-8 from any bytes: each ill-formed sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Messages by id, the first definition of an id winning, with Unicode isolation of placeables:
// U+2068 before and U+2069 after each placeable of a pattern that has more than one element.
class Bundle {
 public:
  Bundle() = default;
  explicit Bundle(std::shared_ptr<const Resource> resource);

  bool has_message(std::string_view id) const;
  // The message's value, formatted; none when there is no such message or it has no value.
  // Resolution errors never fail the call: an unresolved placeable comes out as its expression
  // in braces ("{$name}", "{message-id}").
  std::optional<std::string> format(std::string_view id, const Arguments& arguments) const;

 private:
  void format_pattern(const Pattern& pattern, const Arguments& arguments, std::string& out, int depth) const;
  void format_expression(const Expression& e, const Arguments& arguments, std::string& out, int depth) const;

  std::shared_ptr<const Resource> resource_;
  std::map<std::string, const Message*, std::less<>> messages_;
};

}  // namespace tovrane::i18n
