/*
 * Holds Fluent files parsed once at construction and looks messages up in them by locale. A locale
 * text becomes candidate tags, each tag a "<tag>/core.ftl" path, and each path an entry found by
 * binary search, whose parsed resource a Bundle then formats. After the candidates come the
 * fallback locale's file and last the message id itself, so a lookup ends in some text.
 */
#include "i18n/i18n.h"

#include "settings/languages.h"

#include <algorithm>

namespace tovrane::i18n {

namespace {

// The supported tags are well formed: a test parses every one.
LanguageTag tag_of(std::string_view supported) { return parse_language_tag(supported).value_or(LanguageTag{}); }
LanguageTag fallback_tag() { return tag_of(settings::kFallbackLocale); }

// Removes U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE.
std::string without_isolates(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Both marks take three bytes in UTF-8. Near the end of the text compare sees fewer than three
    // bytes, which cannot match, so the tail is copied as it is.
    if (text.compare(i, 3, "\xE2\x81\xA8") == 0 || text.compare(i, 3, "\xE2\x81\xA9") == 0) {
      i += 3;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

Catalogue::Catalogue(std::vector<EmbeddedFile> files) {
  // find does a binary search, so entries_ must keep this order.
  std::sort(files.begin(), files.end(), [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
  for (const EmbeddedFile& f : files) {
    Entry e;
    e.path = std::string(f.path);
    // Only the path is copied. The bytes stay a view, so the file contents must outlive the
    // catalogue.
    e.bytes = f.bytes;
    ParseResult parsed = parse_resource(decode_utf8_lossy(f.bytes));
    e.errors = std::move(parsed.errors);
    if (e.errors.empty()) e.resource = std::make_shared<const Resource>(std::move(parsed.resource));
    entries_.push_back(std::move(e));
  }
}

const Catalogue::Entry* Catalogue::find(std::string_view path) const {
  std::string wanted(path);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  auto it = std::lower_bound(entries_.begin(), entries_.end(), wanted,
                             [](const Entry& e, const std::string& p) { return e.path < p; });
  // lower_bound stops at the first path not below the wanted one, which may be a different file.
  if (it == entries_.end() || it->path != wanted) return nullptr;
  return &*it;
}

std::optional<std::string_view> Catalogue::find_resource(std::string_view path) const {
  const Entry* e = find(path);
  if (!e) return std::nullopt;
  return e->bytes;
}

Bundle Catalogue::bundle(const LanguageTag& tag) const {
  const Entry* e = find(tag.text() + "/core.ftl");
  if (!e || !e->resource) return Bundle();
  return Bundle(e->resource);
}

std::vector<std::string> Catalogue::errors(std::string_view path) const {
  const Entry* e = find(path);
  return e ? e->errors : std::vector<std::string>{};
}

std::vector<LanguageTag> candidate_tags(std::string_view locale) {
  const LanguageTag parsed = parse_language_tag(locale).value_or(fallback_tag());
  if (parsed.language) {
    // A tag without a language, such as "und", skips this and is tried alone. For "es-MX" the list
    // is es-ES, es-MX.
    if (auto supported = settings::supported_locale_for_code(*parsed.language)) return {tag_of(*supported), parsed};
  }
  return {parsed};
}

std::string Catalogue::translate(std::string_view locale, std::string_view message_id,
                                 const Arguments& arguments) const {
  for (const LanguageTag& tag : candidate_tags(locale)) {
    if (auto text = bundle(tag).format(message_id, arguments)) return without_isolates(std::move(*text));
  }
  if (auto text = bundle(fallback_tag()).format(message_id, arguments)) return without_isolates(std::move(*text));
  return std::string(message_id);
}

const Catalogue& catalogue() {
  // Built on the first call, which pays for parsing the files; the language makes concurrent first
  // calls wait for that one construction.
  static const Catalogue compiled(embedded_files());
  return compiled;
}

std::string translate(std::string_view locale, std::string_view message_id, const Arguments& arguments) {
  return catalogue().translate(locale, message_id, arguments);
}

}  // namespace tovrane::i18n
