#pragma once
// The back end's own texts: the tray's labels and status lines, the meeting notifications and
// the posture label, in each supported language (settings/languages.h), from the Fluent files
// compiled into the program ("<tag>/core.ftl", kept in app/i18n/).
#include "i18n/fluent.h"
#include "i18n/language_tag.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrane::i18n {

// A compiled-in file: its path relative to app/i18n/ and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// The compiled-in catalogue files, sorted by path.
const std::vector<EmbeddedFile>& embedded_files();

// A set of Fluent files by path, each read once; immutable and safe to share between threads.
class Catalogue {
 public:
  // Files in any order; they are sorted by path.
  explicit Catalogue(std::vector<EmbeddedFile> files);

  // The file at the relative path: '\' counts as '/', the match is exact and case-sensitive.
  std::optional<std::string_view> find_resource(std::string_view path) const;
  // The messages of the tag's file ("<tag>/core.ftl"); an empty bundle when there is no such file
  // or it has a syntax error (one error drops the whole file).
  Bundle bundle(const LanguageTag& tag) const;
  // The syntax errors of the file at the path.
  std::vector<std::string> errors(std::string_view path) const;

  // The requested language's text when its file has the message, else the English text, else
  // the message id itself. Never fails. The Unicode isolation marks U+2068 and U+2069 are removed
  // from the result, wherever they came from.
  std::string translate(std::string_view locale, std::string_view message_id, const Arguments& arguments = {}) const;

 private:
  struct Entry {
    std::string path;
    std::string_view bytes;
    std::shared_ptr<const Resource> resource;  // null when the file does not parse
    std::vector<std::string> errors;
  };
  const Entry* find(std::string_view path) const;
  std::vector<Entry> entries_;
};

// The compiled-in catalogue.
const Catalogue& catalogue();

// catalogue().translate: what every caller of the back end uses, with the `locale` setting
// passed unchanged.
std::string translate(std::string_view locale, std::string_view message_id, const Arguments& arguments = {});

// The tags whose files are tried, in order, for a locale text: the supported tag of its language
// first (es-ES for any Spanish tag), then the parsed tag; an unparsable text counts as the
// fallback locale.
std::vector<LanguageTag> candidate_tags(std::string_view locale);

}  // namespace tovrane::i18n
