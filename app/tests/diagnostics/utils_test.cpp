/*
 * Feeds the channel, hashing and machine-id helpers with made-up inputs, so no result depends on
 * the real host or environment. env_of stands in for the environment, and TempFiles supplies both
 * real files and paths that do not exist. The machine-id tests put these into a MachineIdSources
 * and create a CaptureSink before calling machine_id, because the log events are part of what they
 * check. One of them covers the id read from a file, the other the hash used when no file yields
 * one.
 */
#include "diagnostics/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "logging/logging_testing.h"

namespace tovrane::utils {
namespace {

using log::Level;

// The returned reader owns its map, so it stays valid after the temporary passed in is gone. An
// absent name gives nullopt, while a name set to blanks gives those blanks.
EnvReader env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

class TempFiles {
 public:
  TempFiles() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovrane-diag-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    dir_ = mkdtemp(tmpl.data());
  }
  ~TempFiles() { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The unnamed stream closes at the end of this statement, so the content is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string missing(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

TEST(TrimUnicodeWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t direct \n", "direct"},
      {"\u00a0\u3000store\u2029", "store"},   // no-break space, ideographic space, paragraph separator
      {"a b", "a b"},                         // inner space stays
      {"\u200bzero", "\u200bzero"},           // zero-width space is not white space
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(trim_unicode_whitespace(input), expected) << "input: [" << input << "]";
  }
}

TEST(DistributionChannel, BuildValueWinsThenEnvironmentThenUnknown) {
  struct Case {
    std::string build;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // Blank counts as unset at both levels: a build value of " \t" gives way to "beta", and an
  // environment value of three spaces ends in "unknown".
  const Case cases[] = {
      {"direct", {{"TOVRANE_DISTRIBUTION_CHANNEL", "store"}}, "direct"},
      {"  direct  ", {}, "direct"},
      {"", {{"TOVRANE_DISTRIBUTION_CHANNEL", " beta\t"}}, "beta"},
      {" \t", {{"TOVRANE_DISTRIBUTION_CHANNEL", "beta"}}, "beta"},
      {"", {{"TOVRANE_DISTRIBUTION_CHANNEL", "   "}}, "unknown"},
      {"", {}, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_distribution_channel(c.build, env_of(c.env)), c.expected) << "build: [" << c.build << "]";
  }
}

TEST(Hashing, HexAndSha256MatchKnownValues) {
  // The explicit length of 4 is needed because the text starts with a zero byte, which would
  // otherwise end it at length 0.
  EXPECT_EQ(hex_encode(std::string("\x00\x7f\xff\x10", 4)), "007fff10");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(MachineId, ReadsTheFirstReadableFileWithoutItsLineEnd) {
  TempFiles files;
  log::testing::CaptureSink logs;
  MachineIdSources sources;
  sources.files = {files.missing("machine-id"), files.write("dbus-machine-id", "0123abcd\n")};
  sources.host_name = [] { return std::optional<std::string>("host"); };
  sources.env = env_of({});
  EXPECT_EQ(machine_id(sources), "0123abcd");
  // Passing over a missing file is not an error as long as a later one can be read.
  EXPECT_TRUE(logs.events_for(kLogTarget).empty());

  sources.files = {files.write("first", "ffff\n"), files.write("second", "0000\n")};
  EXPECT_EQ(machine_id(sources), "ffff");
}

TEST(MachineId, FallsBackToHashOfHostAndUserAndLogsTheError) {
  TempFiles files;
  struct Case {
    std::optional<std::string> host;
    std::map<std::string, std::string> env;
    std::string hashed;
  };
  const Case cases[] = {
      {"build-host", {{"USER", "alice"}, {"USERNAME", "bob"}}, "build-host-alice"},
      {"build-host", {{"USERNAME", "alice"}}, "build-host-alice"},
      {std::nullopt, {}, "unknown-user"},
  };
  for (const auto& c : cases) {
    log::testing::CaptureSink logs;
    MachineIdSources sources;
    // A file holding only a line end yields no id, so both entries fail and the fallback is
    // reached.
    sources.files = {files.missing("absent"), files.write("empty", "\n")};
    sources.host_name = [host = c.host] { return host; };
    sources.env = env_of(c.env);
    const std::string id = machine_id(sources);
    EXPECT_EQ(id, sha256_hex(c.hashed));
    EXPECT_EQ(id.size(), 64u);
    ASSERT_TRUE(logs.contains(Level::Error, kLogTarget, "Failed to get machine ID, using fallback"));
    const auto error = logs.events_for(kLogTarget).front().field("error");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->get<std::string>().find("absent"), std::string::npos);
  }
  // The hashes of the fallback texts are fixed.
  EXPECT_EQ(sha256_hex("build-host-alice"), "20c010356e815b7f4657fd652d03fa371aa59ce4196dce2b89a13316847d76e7");
  EXPECT_EQ(sha256_hex("unknown-user"), "c695e265f00ec54795b7c3d89942ae5ccc20f98867b15f1e29f14d9d7312a89f");
}

}  // namespace
}  // namespace tovrane::utils
