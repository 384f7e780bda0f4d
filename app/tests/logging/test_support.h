/*
 * Gives the logging tests a self-deleting directory, whole-file reading and writing, line
 * splitting and temporary environment variables; the two classes undo their effect on destruction,
 * so keep them in scope while it is needed.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "portable_env.h"

namespace tovrane::log::test {

// A fresh directory removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    path_ = tovrane::test::make_temp_dir("tovrane-log-");
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner access again in case a test took it away, which would block the removal;
    // errors go to ec, so the destructor does not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines and empty text gives none.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sets or unsets a variable for one scope and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    tovrane::test::set_env(name, value);
  }
  ~ScopedEnv() { tovrane::test::set_env(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tovrane::log::test
