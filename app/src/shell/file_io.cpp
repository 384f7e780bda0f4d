#include "shell/file_io.h"

#include "files/files.h"

#include <string>

namespace tovrane::shell {

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Status::failure("cannot create " + path.parent_path().string() + ": " + ec.message());
  // A link at the path is replaced by the new file, never written through.
  const files::WriteStatus written = files::write_file(path, content, {files::Links::Refuse, 0644});
  if (written) return success();
  const files::WriteError& failed = written.error();
  switch (failed.step) {
    case files::WriteStep::Rename:
      return Status::failure("cannot replace " + path.string() + ": " + failed.text);
    case files::WriteStep::SyncDirectory:
      return success();  // the new content is in place
    default:
      return Status::failure("cannot write " + failed.file.string() + ": " + failed.text);
  }
}

}  // namespace tovrane::shell
