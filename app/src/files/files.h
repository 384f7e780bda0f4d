#pragma once
// Reading and writing the application's own files.
//
// A read takes a regular file only, opened without blocking and up to a size far beyond any
// file of ours, so that a FIFO, a device or a huge file put in place of one of our files can
// neither hang the program nor fill its memory.
//
// A write never changes a file in place: the bytes go to a fresh temporary sibling (created
// exclusively, no link followed) that is flushed to disk and then renamed over the file, and
// the directory is flushed after it. The file is at every moment either its old content or its
// new one, and a failure part way (a full disk, a crash) leaves the old content as it was.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace tovrane::files {

// The most a read takes in. Our largest file holds a month of break records, well under a
// megabyte; a file beyond this is not one we wrote.
inline constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

// The error text for a FIFO, a device or a socket where a file was expected. A directory keeps
// the system's own text for EISDIR.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// What a symbolic link at the path means.
enum class Links {
  Follow,  // reads take the file the link names; writes go to that file and the link stays
  Refuse,  // reads fail with ELOOP; writes replace the link itself, never what it names
};

struct ReadError {
  int code = 0;        // the errno, or 0 for a file that is not a regular one
  std::string text;    // the system's text for `code`, or kNotRegularFileText
  bool found = false;  // false when the file could not be reached (missing, no permission, a
                       // refused link); true when it was there but refused or unreadable
};

// The file's bytes, or why they could not be read.
using ReadResult = runtime::Result<std::string, ReadError>;

// The whole content of a regular file. A file larger than `max_bytes` fails with EFBIG.
ReadResult read_file(const std::filesystem::path& path, Links links, std::size_t max_bytes = kMaxReadBytes);

// The error texts of read_user_file for a file someone else could have written.
inline constexpr std::string_view kOtherOwnerText = "owned by another user";
inline constexpr std::string_view kOthersMayWriteText = "writable by other users";

// Like read_file, for a file whose content decides what this program does: it must belong to
// this user and be writable by nobody else (no group or world write), else it fails with EPERM
// and one of the texts above. On Windows, which has no such mode bits, it is read_file.
ReadResult read_user_file(const std::filesystem::path& path, Links links, std::size_t max_bytes = kMaxReadBytes);

// The step of a write that failed.
enum class WriteStep {
  Check,          // the existing file (written through a link) cannot be written in place
  Create,         // creating the temporary file
  Write,          // writing its bytes
  Sync,           // flushing it to disk
  Close,          // closing it
  Rename,         // renaming it over the file
  SyncDirectory,  // flushing the directory: the new content is already in place
};

struct WriteError {
  WriteStep step = WriteStep::Create;
  int code = 0;                // the errno, or 0 for a file that is not a regular one
  std::string text;            // the system's text for `code`, or kNotRegularFileText
  std::filesystem::path file;  // the file the failed step acted on
};

// Success when the file was written.
using WriteStatus = runtime::Result<void, WriteError>;

struct WriteOptions {
  // Follow: the file a link names gets the content (a settings file kept elsewhere by the user
  // stays where it is) and an existing file that could not be written in place is refused.
  // Refuse: the new file takes the link's place.
  Links links = Links::Refuse;
  // Permissions of a file that did not exist (the umask applies). An existing regular file
  // keeps its own.
  mode_t create_mode = 0644;
  // False leaves the directory to the caller, who flushes it after a later rename in it.
  bool flush_directory = true;
};

// Writes `bytes` as the whole new content of `path`.
WriteStatus write_file(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options = {});

// The pieces of write_file, for callers whose files take fixed names in a sequence of their
// own. Creates `path`, which must not exist yet (no link followed), writes every byte, flushes
// it to disk and closes it; on a failure the new file is removed. The file gets `exact_mode`
// when given, else `create_mode` with the umask applied.
WriteStatus create_file(const std::filesystem::path& path, std::string_view bytes, mode_t create_mode = 0644,
                        std::optional<mode_t> exact_mode = std::nullopt);
// Flushes a directory so that the renames in it survive a power cut. File systems that cannot
// flush a directory (EINVAL) count as flushed.
WriteStatus flush_directory(const std::filesystem::path& dir);

// What an interrupted write leaves behind: write_file's temporary sibling of a file, named
// ".<name>.tmp-<pid>-<n>" after the process that made it.
struct TemporaryName {
  std::string name;        // the file it was to become
  std::uint64_t pid = 0;   // the process that was writing it
};
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name);

// Removes from `dir` the temporaries that writes of the files `ours` names left behind when
// their process ended before the rename (a kill, a power cut). A temporary of a process still
// running is a write under way and stays; so does anything that is not a file or a link.
// Answers what was removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& dir,
                                                            const std::function<bool(std::string_view name)>& ours);

// Whether a process of that id is running (one of another user's counts).
bool process_running(std::uint64_t pid);

namespace testing {
// Stand in for the write(2) and fsync(2) calls of the functions above (fsync of directories
// included), to show how a full disk or a failing device behaves at each step. An empty
// function restores the real call.
using WriteFunction = std::function<std::ptrdiff_t(int fd, const void* data, std::size_t size)>;
using SyncFunction = std::function<int(int fd)>;
void set_write_function(WriteFunction write);
void set_sync_function(SyncFunction sync);
}  // namespace testing

}  // namespace tovrane::files
