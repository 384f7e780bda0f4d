// Which session bus the program and what it starts use: the one named, else a login session's, else
// none at all, never one the bus library would start for the display (and leave running).
#include "portable_env.h"
#include "shell/application.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrane::shell {
namespace {

// Puts a variable back as it was when the test ends.
class KeptVariable {
 public:
  explicit KeptVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~KeptVariable() { tovrane::test::set_env(name_, value_ ? value_->c_str() : nullptr); }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

bool make_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);  // the file stays
  return bound;
}

std::optional<std::string> settled(const char* named, const std::optional<std::filesystem::path>& runtime_dir) {
  tovrane::test::set_env("DBUS_SESSION_BUS_ADDRESS", named);
  tovrane::test::set_env("XDG_RUNTIME_DIR", runtime_dir ? runtime_dir->c_str() : nullptr);
  settle_session_bus();
  const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(SessionBus, TheNamedBusElseTheLoginSessionsElseNone) {
  KeptVariable bus("DBUS_SESSION_BUS_ADDRESS");
  KeptVariable runtime("XDG_RUNTIME_DIR");
  const auto dir = tovrane::test::make_temp_dir("tovrane-bus-");
  const auto with_bus = dir / "with-bus";
  const auto with_file = dir / "with-file";
  std::filesystem::create_directories(with_bus);
  std::filesystem::create_directories(with_file);
  ASSERT_TRUE(make_socket(with_bus / "bus"));
  { std::FILE* f = std::fopen((with_file / "bus").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }

  // Named: left as it is.
  EXPECT_EQ(settled("unix:path=/run/user/1000/bus", std::nullopt), "unix:path=/run/user/1000/bus");
  // A login session's bus: left for the library to find, as it would.
  EXPECT_EQ(settled(nullptr, with_bus), std::nullopt);
  EXPECT_EQ(settled("", with_bus), std::nullopt);
  // Nothing to find: no bus, rather than one started for the display.
  EXPECT_EQ(settled(nullptr, std::nullopt), "disabled:");
  EXPECT_EQ(settled(nullptr, dir), "disabled:");
  EXPECT_EQ(settled(nullptr, with_file), "disabled:");  // not a socket
  EXPECT_EQ(settled("", std::nullopt), "disabled:");

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovrane::shell
