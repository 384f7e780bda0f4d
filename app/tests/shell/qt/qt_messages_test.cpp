// The toolkit's fatal and critical messages, which precede an abort: on standard error and in the
// log file before the process ends, with the log's default filter (which leaves out the toolkit's
// own categories) and its file written by a thread of its own.
#include "logging/logging_init.h"
#include "portable_env.h"
#include "shell/application.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrane::shell {
namespace {

// The death tests run each case in a fresh process of this program, which runs the test again up
// to that case: the folder is named in the environment so that both use the same one.
constexpr const char* kDirVariable = "TOVRANE_TEST_QT_MESSAGE_DIR";

std::filesystem::path qt_message_dir() {
  if (const char* dir = std::getenv(kDirVariable)) return dir;
  const auto dir = tovrane::test::make_temp_dir("tovrane-qt-message-");
  tovrane::test::set_env(kDirVariable, dir.string().c_str());
  return dir;
}

// What the program's start does: the default filter, the file in the data folder, the bridge.
void log_like_the_program(const std::filesystem::path& data_home) {
  tovrane::test::set_env("XDG_DATA_HOME", data_home.string().c_str());
  tovrane::test::set_env("TOVRANE_LOG", nullptr);
  tovrane::test::set_env("TOVRANE_LOG_TO_FILE", nullptr);
  tovrane::test::set_env("TOVRANE_LOAD_DOTENV", nullptr);
  log::LoggingContext context;
  context.install_plain_log_bridge = [] { return install_log_bridge(); };
  auto result = log::init_logging(context);
  if (!result || !*result) std::_Exit(90);
  new log::LoggingGuard(std::move(**result));  // held until the process ends, as the program does
}

std::vector<nlohmann::json> qt_message_log_lines(const std::filesystem::path& data_home) {
  std::vector<nlohmann::json> lines;
  const auto logs = data_home / "app.tovrane.tovrane" / "logs";
  if (!std::filesystem::exists(logs)) return lines;
  for (const auto& file : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(file.path());
    for (std::string text; std::getline(in, text);) lines.push_back(nlohmann::json::parse(text));
  }
  return lines;
}

TEST(QtMessages, FatalAndCriticalReachStandardErrorAndTheLogFileBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path dir = qt_message_dir();
  const auto fatal_home = dir / "fatal";
  const auto critical_home = dir / "critical";

  EXPECT_EXIT(
      {
        log_like_the_program(fatal_home);
        qFatal("no platform plugin could be initialized");
      },
      ::testing::KilledBySignal(SIGABRT), "fatal: Qt \\(default\\): no platform plugin could be initialized");
  // A critical message the process ends right after, without waiting for the log's writer.
  EXPECT_EXIT(
      {
        log_like_the_program(critical_home);
        qCritical("the display went away");
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "error: Qt \\(default\\): the display went away");

  for (const auto& [home, message, error] :
       {std::tuple{fatal_home, "Qt reported a fatal error", "no platform plugin could be initialized"},
        std::tuple{critical_home, "Qt reported a critical error", "the display went away"}}) {
    const auto lines = qt_message_log_lines(home);
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const nlohmann::json& l) { return l["fields"]["message"] == message; });
    ASSERT_NE(found, lines.end()) << message << " is not in the log file";
    EXPECT_EQ((*found)["level"], "ERROR");
    EXPECT_EQ((*found)["fields"]["error"], error);
    EXPECT_EQ((*found)["fields"]["category"], "default");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  tovrane::test::set_env(kDirVariable, nullptr);
}

}  // namespace
}  // namespace tovrane::shell
