/*
 * Exercises the loading of environment variables from a .env file: the upward search for the
 * nearest one, the line syntax, the refusal of foreign names and the checks on who could have
 * written the file. A typical case writes a file into a temporary folder, loads from there and
 * compares the process environment with the returned outcome. The environment is shared by the
 * whole process, so variables are put into a known state with ScopedEnv first. The case that reads
 * standard error and changes the working directory runs in a forked child.
 */
#include <gtest/gtest.h>

#include "logging/child_process.h"
#include "logging/test_support.h"
#include "logging/logging_dotenv.h"

#include <unistd.h>

namespace tovrane::log {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Copies the value, so the result stays valid when the environment changes later. An unset
// variable gives nullopt and an empty one gives "", a difference the cases below depend on.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(Dotenv, LoadsFromTheDirectoryAndReportsTheFullPath) {
  TempDir dir;
  // The variable must be unset before the load, because a value already in the environment wins
  // over the file.
  ScopedEnv a("TOVRANE_T_A", nullptr);
  write_file(dir.path() / ".env", "TOVRANE_T_A=alpha\n");
  const auto outcome = load_dotenv_from(dir.path());
  ASSERT_EQ(outcome.kind, DotenvOutcome::Kind::Loaded) << outcome.error;
  EXPECT_EQ(env("TOVRANE_T_A"), "alpha");
  EXPECT_EQ(dotenv_report_line(outcome), "[logging] Loaded .env from: " + (dir.path() / ".env").string());
}

TEST(Dotenv, FoundInAParentDirectory) {
  TempDir dir;
  ScopedEnv a("TOVRANE_T_PARENT", nullptr);
  write_file(dir.path() / ".env", "TOVRANE_T_PARENT=from-parent\n");
  const auto nested = dir.path() / "a" / "b";
  std::filesystem::create_directories(nested);
  // The search starts in a/b, which holds no file, and climbs two levels to the one in the
  // temporary folder.
  const auto outcome = load_dotenv_from(nested);
  ASSERT_EQ(outcome.kind, DotenvOutcome::Kind::Loaded) << outcome.error;
  EXPECT_EQ(outcome.path, dir.path() / ".env");
  EXPECT_EQ(env("TOVRANE_T_PARENT"), "from-parent");
}

TEST(Dotenv, NearestFileWinsAndADirectoryNamedDotenvIsSkipped) {
  TempDir dir;
  ScopedEnv a("TOVRANE_T_NEAR", nullptr);
  write_file(dir.path() / ".env", "TOVRANE_T_NEAR=outer\n");
  // A directory of that name must not end the search, or the second load below would never reach
  // the outer file.
  std::filesystem::create_directories(dir.path() / "mid" / ".env");  // not a file
  std::filesystem::create_directories(dir.path() / "mid" / "in");
  write_file(dir.path() / "mid" / "in" / ".env", "TOVRANE_T_NEAR=inner\n");
  EXPECT_EQ(load_dotenv_from(dir.path() / "mid" / "in").path, dir.path() / "mid" / "in" / ".env");
  EXPECT_EQ(env("TOVRANE_T_NEAR"), "inner");
  ::unsetenv("TOVRANE_T_NEAR");
  // The variable was cleared just before this, since "inner" would otherwise count as an existing
  // value and hide what the second load sets. From mid the search passes over the directory
  // mid/.env and goes one level up.
  EXPECT_EQ(load_dotenv_from(dir.path() / "mid").path, dir.path() / ".env");
  EXPECT_EQ(env("TOVRANE_T_NEAR"), "outer");
}

TEST(Dotenv, ExistingVariableKeepsItsValue) {
  TempDir dir;
  ScopedEnv set("TOVRANE_T_SET", "mine");
  // Set but empty still counts as set, so the file may not fill it in.
  ScopedEnv empty("TOVRANE_T_EMPTY", "");
  ScopedEnv fresh("TOVRANE_T_FRESH", nullptr);
  write_file(dir.path() / ".env", "TOVRANE_T_SET=theirs\nTOVRANE_T_EMPTY=theirs\nTOVRANE_T_FRESH=new\n");
  // Keeping existing values is no failure: the outcome is Loaded although just one of the three
  // lines took effect.
  ASSERT_EQ(load_dotenv_from(dir.path()).kind, DotenvOutcome::Kind::Loaded);
  EXPECT_EQ(env("TOVRANE_T_SET"), "mine");
  EXPECT_EQ(env("TOVRANE_T_EMPTY"), "");
  EXPECT_EQ(env("TOVRANE_T_FRESH"), "new");
}

TEST(Dotenv, MalformedLineWarnsAfterEarlierLinesWereSet) {
  TempDir dir;
  ScopedEnv before("TOVRANE_T_BEFORE", nullptr);
  ScopedEnv after("TOVRANE_T_AFTER", nullptr);
  write_file(dir.path() / ".env", "# comment\nTOVRANE_T_BEFORE=1\nTHIS LINE IS SECRET-ish\nTOVRANE_T_AFTER=2\n");
  const auto outcome = load_dotenv_from(dir.path());
  ASSERT_EQ(outcome.kind, DotenvOutcome::Kind::Failed);
  EXPECT_EQ(env("TOVRANE_T_BEFORE"), "1");
  EXPECT_EQ(env("TOVRANE_T_AFTER"), std::nullopt);
  EXPECT_EQ(dotenv_report_line(outcome), "[logging] Warning: Failed to load .env: line 3 is not NAME=value");
}

TEST(Dotenv, NotFound) {
  TempDir dir;
  // Temp directories have no .env above them on the machines this runs on; make sure anyway.
  std::filesystem::path probe = dir.path();
  bool any = false;
  for (auto p = probe; p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
    any = any || std::filesystem::is_regular_file(p / ".env");
  }
  // GTEST_SKIP returns from the test body. A file further up would make the outcome something
  // other than NotFound, so the checks below would say nothing about this code.
  if (any) GTEST_SKIP() << "a .env file exists above the temporary directory";
  const auto outcome = load_dotenv_from(dir.path());
  EXPECT_EQ(outcome.kind, DotenvOutcome::Kind::NotFound);
  EXPECT_EQ(dotenv_report_line(outcome), "[logging] No .env file found (this is normal in production)");
}

// One .env line and the value it should give TOVRANE_T_V.
struct ValueCase {
  const char* line;
  const char* expected;  // nullptr: the line is malformed
};

class DotenvValues : public ::testing::TestWithParam<ValueCase> {};

// The line is the entire file, so a malformed one has to give Failed and leave the variable unset,
// with no earlier line to blur the result.
TEST_P(DotenvValues, Parsed) {
  TempDir dir;
  ScopedEnv v("TOVRANE_T_V", nullptr);
  write_file(dir.path() / ".env", GetParam().line);
  const auto outcome = load_dotenv_from(dir.path());
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(outcome.kind, DotenvOutcome::Kind::Failed) << GetParam().line;
    EXPECT_EQ(env("TOVRANE_T_V"), std::nullopt);
  } else {
    EXPECT_EQ(outcome.kind, DotenvOutcome::Kind::Loaded) << GetParam().line << " " << outcome.error;
    EXPECT_EQ(env("TOVRANE_T_V"), GetParam().expected) << GetParam().line;
  }
}

// The first "=" splits name from value, so a=b survives as a value. Without quotes, "#" starts a
// comment after a blank but not inside a word such as va#lue. Single quotes keep their text as it
// is, while double quotes turn \n into a line break and reject an unknown escape like \q. After a
// closing quote a comment may follow, but other text may not. 1BAD=x counts as malformed, not as a
// refused name, which would have left the outcome Loaded.
INSTANTIATE_TEST_SUITE_P(
    Table, DotenvValues,
    ::testing::Values(ValueCase{"TOVRANE_T_V=plain", "plain"}, ValueCase{"TOVRANE_T_V = spaced  ", "spaced"},
                      ValueCase{"export TOVRANE_T_V=exported", "exported"},
                      ValueCase{"TOVRANE_T_V=a=b", "a=b"}, ValueCase{"TOVRANE_T_V=", ""},
                      ValueCase{"TOVRANE_T_V=value # comment", "value"},
                      ValueCase{"TOVRANE_T_V=va#lue", "va#lue"},
                      ValueCase{"TOVRANE_T_V='single # kept'", "single # kept"},
                      ValueCase{"TOVRANE_T_V=\"two\\nlines\"", "two\nlines"},
                      ValueCase{"TOVRANE_T_V=\"quoted\" # comment", "quoted"},
                      ValueCase{"TOVRANE_T_V=crlf\r\n", "crlf"},
                      ValueCase{"TOVRANE_T_V=\"unterminated", nullptr},
                      ValueCase{"TOVRANE_T_V='unterminated", nullptr},
                      ValueCase{"TOVRANE_T_V=\"x\" tail", nullptr}, ValueCase{"1BAD=x", nullptr},
                      ValueCase{"=x", nullptr}, ValueCase{"TOVRANE_T_V=\"bad \\q escape\"", nullptr}));

TEST(Dotenv, LoaderVariablesAreRefusedByNameAndTheRestStillLoad) {
  TempDir dir;
  ScopedEnv preload("LD_PRELOAD", nullptr);
  ScopedEnv library("LD_LIBRARY_PATH", nullptr);
  ScopedEnv gconv("GCONV_PATH", nullptr);
  ScopedEnv fine("TOVRANE_T_FINE", nullptr);
  write_file(dir.path() / ".env",
             "LD_PRELOAD=/nonexistent/secret-evil.so\nTOVRANE_T_FINE=kept\nexport LD_LIBRARY_PATH=/nonexistent/lib\n"
             "GCONV_PATH=/nonexistent/gconv\n");
  const auto outcome = load_dotenv_from(dir.path());
  ASSERT_EQ(outcome.kind, DotenvOutcome::Kind::Loaded) << outcome.error;
  // Refused names are listed in file order and do not make the load fail. The second one was
  // written with "export", so the prefix is taken off before the name is judged.
  EXPECT_EQ(outcome.refused, (std::vector<std::string>{"LD_PRELOAD", "LD_LIBRARY_PATH", "GCONV_PATH"}));
  EXPECT_EQ(env("LD_PRELOAD"), std::nullopt);
  EXPECT_EQ(env("LD_LIBRARY_PATH"), std::nullopt);
  EXPECT_EQ(env("GCONV_PATH"), std::nullopt);
  EXPECT_EQ(env("TOVRANE_T_FINE"), "kept");
  // The line is built from the name alone, so the refused value cannot appear in it.
  EXPECT_EQ(dotenv_refusal_line("LD_PRELOAD"),
            "[logging] Warning: Refused LD_PRELOAD from .env: only the program's own TOVRANE_ variables are taken from "
            "it; set it in the environment instead");
}

TEST(Dotenv, RefusalsAreReportedOnStandardErrorWithoutTheirValues) {
  TempDir dir;
  write_file(dir.path() / ".env", "LD_AUDIT=/nonexistent/secret-audit.so\nTOVRANE_T_OTHER=1\n");
  // The child has its own environment and working directory, so setenv and chdir leave the other
  // cases untouched, and its standard error can be compared as a whole.
  const auto result = test::run_in_child([&] {
    ::setenv("TOVRANE_LOAD_DOTENV", "1", 1);
    ::unsetenv("LD_AUDIT");
    // Exit code 1 means the folder could not be entered, 2 that the refused variable was set after
    // all.
    if (chdir(dir.path().c_str()) != 0) return 1;
    load_dotenv_if_enabled();
    return std::getenv("LD_AUDIT") == nullptr ? 0 : 2;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "[logging] Loaded .env from: " + (dir.path() / ".env").string() + "\n" +
                            dotenv_refusal_line("LD_AUDIT") + "\n");
  EXPECT_EQ(result.err.find("secret"), std::string::npos);
}

// A name is accepted when it starts with exactly TOVRANE_ and has something after it. The last
// four refused names probe that rule: wrong case, nothing after the prefix, no underscore, and the
// prefix not at the start.
TEST(Dotenv, OnlyTheProgramsOwnVariablesAreTaken) {
  // Loader, C library, toolkit, web engine (a remote-debugging port opens the pages to anyone
  // on the machine), proxies, service keys: none of them may come from a file in a parent folder.
  const char* refused[] = {"LD_PRELOAD",      "LD_LIBRARY_PATH",  "LD_AUDIT",       "LD_BIND_NOW", "ld_preload",
                           "GCONV_PATH",      "GLIBC_TUNABLES",   "MALLOC_CHECK_",  "MALLOC_ARENA_MAX", "PATH",
                           "QT_PLUGIN_PATH",  "QT_QPA_PLATFORM_PLUGIN_PATH",   "QTWEBENGINE_PROCESS_PATH",
                           "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_REMOTE_DEBUGGING", "QT_QPA_PLATFORM",
                           "HTTPS_PROXY",     "https_proxy",      "SENTRY_DSN",     "POSTHOG_API_KEY", "XDG_DATA_HOME",
                           "DISPLAY",         "HOME",             "tovrane_log",    "TOVRANE_",    "TOVRANELOG",
                           "XTOVRANE_LOG"};
  const char* allowed[] = {"TOVRANE_LOG", "TOVRANE_LOG_TO_FILE", "TOVRANE_TIME_SCALE", "TOVRANE_DISTRIBUTION_CHANNEL"};
  for (const char* name : refused) EXPECT_TRUE(dotenv_variable_refused(name)) << name;
  for (const char* name : allowed) EXPECT_FALSE(dotenv_variable_refused(name)) << name;
}

TEST(Dotenv, TheDebuggingPortFromAFileTwoFoldersUpIsRefused) {
  TempDir dir;
  ScopedEnv port("QTWEBENGINE_REMOTE_DEBUGGING", nullptr);
  ScopedEnv own("TOVRANE_T_OWN", nullptr);
  write_file(dir.path() / ".env", "QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:9222\nTOVRANE_T_OWN=yes\n");
  std::filesystem::create_directories(dir.path() / "a" / "b");
  // A file found by climbing is held to the same name rule as one in the starting folder, and its
  // acceptable lines still load.
  const auto outcome = load_dotenv_from(dir.path() / "a" / "b");
  ASSERT_EQ(outcome.kind, DotenvOutcome::Kind::Loaded) << outcome.error;
  EXPECT_EQ(outcome.refused, (std::vector<std::string>{"QTWEBENGINE_REMOTE_DEBUGGING"}));
  EXPECT_EQ(env("QTWEBENGINE_REMOTE_DEBUGGING"), std::nullopt);
  EXPECT_EQ(env("TOVRANE_T_OWN"), "yes");
}

TEST(Dotenv, AFileSomeoneElseCouldHaveWrittenIsNotRead) {
  TempDir dir;
  ScopedEnv a("TOVRANE_T_FOREIGN", nullptr);
  const auto file = dir.path() / ".env";
  write_file(file, "TOVRANE_T_FOREIGN=theirs\n");
  // The label for a failing check, the mode to set, and the end of the expected error text. 0664
  // adds the write bit for the group and 0606 the one for everyone else, so the two bits are
  // tested apart.
  struct Case {
    const char* name;
    std::filesystem::perms mode;
    const char* why;
  } cases[] = {
      {"group may write", std::filesystem::perms(0664), "writable by other users"},
      {"anyone may write", std::filesystem::perms(0606), "writable by other users"},
  };
  for (const auto& c : cases) {
    std::filesystem::permissions(file, c.mode);
    const auto outcome = load_dotenv_from(dir.path());
    EXPECT_EQ(outcome.kind, DotenvOutcome::Kind::Failed) << c.name;
    EXPECT_EQ(outcome.error, file.string() + " is " + c.why) << c.name;
    // The file is rejected before its lines are applied, so nothing from it reaches the
    // environment.
    EXPECT_EQ(env("TOVRANE_T_FOREIGN"), std::nullopt) << c.name;
  }
  // 0644 has neither of those write bits, so the ownership check below cannot fail because of the
  // mode.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  // Another user's file, however its mode reads; only a superuser can give a file away.
  if (::geteuid() == 0 && ::chown(file.c_str(), 65534, 65534) == 0) {
    const auto outcome = load_dotenv_from(dir.path());
    EXPECT_EQ(outcome.kind, DotenvOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error, file.string() + " is owned by another user");
    EXPECT_EQ(env("TOVRANE_T_FOREIGN"), std::nullopt);
    // The file has to be handed back, or the last load would be turned down for its owner.
    ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
  }
  // The user's own file, writable by the user alone, is read.
  EXPECT_EQ(load_dotenv_from(dir.path()).kind, DotenvOutcome::Kind::Loaded);
  // The contents have not changed since the start, so the earlier failures came from mode and
  // owner alone.
  EXPECT_EQ(env("TOVRANE_T_FOREIGN"), "theirs");
}

}  // namespace
}  // namespace tovrane::log
