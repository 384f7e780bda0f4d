// The two catalogue files as they are compiled in: byte for byte the files in app/i18n/, in the
// house form (one "id = text" line each, LF endings, no mark, one blank line where the tray's
// messages end), parsing without a single error, with the same ids in the same order.
#include "i18n/i18n.h"
#include "settings/languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tovrane::i18n {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> ids_of(std::string_view text) {
  std::vector<std::string> ids;
  for (const auto& line : lines_of(text)) {
    if (!line.empty()) ids.push_back(line.substr(0, line.find(' ')));
  }
  return ids;
}

TEST(Catalogue, CompiledInFilesAreTheSourceFilesByteForByte) {
  const auto& files = embedded_files();
  // One file for each supported language and no other, in path order.
  std::vector<std::string> expected;
  for (std::string_view tag : settings::kSupportedLocales) expected.push_back(std::string(tag) + "/core.ftl");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> paths;
  for (const auto& f : files) paths.emplace_back(f.path);
  ASSERT_EQ(paths, expected);
  for (const auto& f : files) {
    const std::string on_disk = read_file(std::string(TOVRANE_I18N_DIR) + "/" + std::string(f.path));
    ASSERT_FALSE(on_disk.empty()) << f.path;
    EXPECT_EQ(f.bytes, on_disk) << f.path;
    EXPECT_EQ(catalogue().find_resource(f.path), f.bytes);
  }
}

TEST(Catalogue, BothFilesHaveTheHouseFormAndParseWithoutErrors) {
  for (const auto& f : embedded_files()) {
    SCOPED_TRACE(std::string(f.path));
    EXPECT_TRUE(catalogue().errors(f.path).empty());
    ASSERT_FALSE(f.bytes.empty());
    EXPECT_NE(f.bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(f.bytes.back(), '\n');
    EXPECT_EQ(f.bytes.find('\r'), std::string_view::npos);
    const auto lines = lines_of(f.bytes);
    ASSERT_EQ(lines.size(), 105u);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 46) {
        EXPECT_EQ(lines[i], "") << "the blank line after tray-pause-rest-of-day";
        EXPECT_EQ(lines[i - 1].rfind("tray-pause-rest-of-day = ", 0), 0u);
        continue;
      }
      const std::string& line = lines[i];
      const std::size_t eq = line.find(" = ");
      ASSERT_NE(eq, std::string::npos) << line;
      const std::string id = line.substr(0, eq);
      EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << id;
      EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
      EXPECT_NE(line.back(), ' ') << id;
    }
    EXPECT_EQ(seen.size(), 104u);
  }
  EXPECT_EQ(ids_of(embedded_files()[0].bytes), ids_of(embedded_files()[1].bytes));
}

TEST(Catalogue, EveryIdOfEnglishHasItsOwnSpanishText) {
  for (const std::string& id : ids_of(embedded_files()[0].bytes)) {
    const Arguments args = {{"mmss", "1"}, {"time", "1"}, {"streak", "1"}, {"best", "1"}, {"rate", "1"}, {"version", "1"}};
    const std::string es = translate("es-ES", id, args);
    EXPECT_NE(es, id) << id;
    EXPECT_EQ(es.find("{$"), std::string::npos) << id;
  }
  // A few whose words are the same in both languages would hide a fallback; these are not.
  EXPECT_EQ(translate("es-ES", "wellness-nudge-category-breathing"), "Respiracion");
  EXPECT_EQ(translate("es-ES", "tray-meeting-active"), "En reunión - Overlays pausados");
  EXPECT_EQ(translate("es-ES", "tray-pause-rest-of-day"), "Resto del día");
}

TEST(Catalogue, TheSummaryKeepsItsMiddleDotsAndPercentInBothLanguages) {
  const Arguments args = {{"streak", "3"}, {"best", "7"}, {"rate", "85"}};
  EXPECT_EQ(translate("en-US", "tray-gamification-summary", args), "Streak: 3 \xC2\xB7 Best: 7 \xC2\xB7 Week: 85%");
  EXPECT_EQ(translate("es-ES", "tray-gamification-summary", args), "Racha: 3 \xC2\xB7 Mejor: 7 \xC2\xB7 Semana: 85%");
}

}  // namespace
}  // namespace tovrane::i18n
