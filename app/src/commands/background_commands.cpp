/*
 * Stores a picture chosen by the user in the "backgrounds" folder of the application data, and
 * turns a stored one into a data URL. Import tests the extension, reads the file under a size cap
 * and then tests its first bytes. The data URL path tests instead that the file really lies inside
 * the folder. Both commands are thin wrappers that add the data directory, and failures travel
 * back as text.
 */
#include "commands/background_commands.h"

#include "commands/groups.h"
#include "runtime/ascii.h"
#include "runtime/base64.h"
#include "runtime/utf8.h"
#include "files/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace tovrane::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPictureExtensions[] = {"png", "jpg", "jpeg", "gif", "webp"};

// The extension as written (no dot), none when the name has none or it is not valid UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
  std::string ext = path.extension().string();
  // The extension still has its dot here: "a.png" gives ".png", while "a." gives just ".", which
  // counts as none.
  if (ext.size() <= 1) return std::nullopt;
  ext.erase(0, 1);
  if (!utf8::is_valid(ext)) return std::nullopt;
  return ext;
}

// Expects the extension without its dot, in any letter case: "PNG" passes, ".png" does not.
bool is_picture_extension(std::string_view ext) {
  const std::string lower = ascii::lower(ext);
  return std::find(std::begin(kPictureExtensions), std::end(kPictureExtensions), lower) !=
         std::end(kPictureExtensions);
}

bool nothing_at(const std::string& path) {
  std::error_code ec;
  // Does not follow links, so a link whose target is gone still counts as something there and goes
  // on to the later checks. An error that leaves the type undetermined counts as nothing there.
  const fs::file_status status = fs::symlink_status(path, ec);
  return status.type() == fs::file_type::not_found || (ec && status.type() == fs::file_type::none);
}

// What the user is told when a file cannot be taken in.
std::string read_refusal(const files::ReadError& error, std::string_view what) {
  // Code 0 stands for a file of the wrong kind; the other codes are errno values.
  if (error.code == 0) return std::string(what) + " is not a regular file";
  switch (error.code) {
    case ELOOP: return std::string(what) + " is a symbolic link; choose the picture itself";
    case EISDIR: return std::string(what) + " is a folder, not a picture";
    case EFBIG: return std::string(what) + " is larger than " + std::to_string(kMaxBackgroundBytes / (1024 * 1024)) + " MB";
    default: return error.text;
  }
}

constexpr std::string_view kNotAPicture = "Selected file is not a PNG, JPEG, GIF or WebP picture";

}  // namespace

// JPEG is the fallback as well as the answer for "jpg" and "jpeg", so an unknown or empty
// extension also gives "image/jpeg".
std::string_view background_media_type(std::string_view extension) {
  const std::string lower = ascii::lower(extension);
  if (lower == "png") return "image/png";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  return "image/jpeg";
}

std::optional<std::string_view> sniff_picture_type(std::string_view b) {
  // substr shortens itself to what is there, so input shorter than the prefix simply compares
  // unequal.
  auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
  if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // RIFF is a container that other formats share: a WAV file starts the same way but has "WAVE" at
  // offset 8, so the bytes there decide.
  if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

bool is_custom_background_name(std::string_view name) {
  constexpr std::string_view kStem = "custom.";
  // The stem is matched exactly and the rest must be one whole extension: "custom.PNG" passes,
  // "Custom.png" and "custom.old.png" do not. A name shorter than the stem fails the first test,
  // which keeps the second substr in range.
  return name.substr(0, kStem.size()) == kStem && is_picture_extension(name.substr(kStem.size()));
}

shell::Result<std::string> import_custom_background(const std::optional<fs::path>& data_dir,
                                                    const std::string& source_path) {
  using R = shell::Result<std::string>;
  if (nothing_at(source_path)) return R::failure(std::string(kSelectedFileMissing));
  if (!data_dir) return R::failure(std::string(kNoAppDataDirectory));

  const std::optional<std::string> ext = extension_of(source_path);
  // A name without an extension is let through, and the content check below decides alone.
  if (ext && !is_picture_extension(*ext)) return R::failure(std::string(kNotAPicture));
  // Taken in only as a regular file, never through a link, and never more than the cap: a FIFO
  // would hang the read and a huge file would fill memory.
  files::ReadResult read = files::read_file(source_path, files::Links::Refuse, kMaxBackgroundBytes);
  if (!read) return R::failure(read_refusal(read.error(), "Selected file"));
  // Any known picture type passes; it is not compared with the extension.
  if (!sniff_picture_type(read.value())) return R::failure(std::string(kNotAPicture));

  const fs::path folder = *data_dir / "backgrounds";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return R::failure(ec.message());
  // The extension keeps its letter case: "Photo.PNG" becomes "custom.PNG", and a name without one
  // becomes "custom.jpg" whatever the content.
  const fs::path target = folder / ("custom." + ext.value_or("jpg"));
  if (files::WriteStatus written = files::write_file(target, read.value(), {files::Links::Refuse, 0644}); !written) {
    return R::failure(written.error().text);
  }
  return target.string();
}

shell::Result<std::string> custom_background_data_url(const std::optional<fs::path>& data_dir,
                                                      const std::string& source_path) {
  using R = shell::Result<std::string>;
  if (nothing_at(source_path)) return R::failure(std::string(kBackgroundFileMissing));
  if (!data_dir) return R::failure(std::string(kNoAppDataDirectory));

  std::error_code ec;
  // Both paths are resolved to real locations before they are compared, so ".." parts or a link
  // inside the folder that leads elsewhere cannot pass as inside. Both must exist, or the call
  // fails here.
  const fs::path folder = fs::canonical(*data_dir / "backgrounds", ec);
  if (ec) return R::failure(ec.message());
  const fs::path source = fs::canonical(source_path, ec);
  if (ec) return R::failure(ec.message());
  // Component by component: ".../backgrounds-old/x" is not inside ".../backgrounds".
  const auto mismatch = std::mismatch(folder.begin(), folder.end(), source.begin(), source.end());
  // Reaching the end of `folder` means that all its components match the start of `source`.
  if (mismatch.first != folder.end()) return R::failure(std::string(kBackgroundOutsideAppData));

  // Reads the resolved path, not the one passed in, so the file opened is the one just checked.
  files::ReadResult read = files::read_file(source, files::Links::Refuse, kMaxBackgroundBytes);
  if (!read) return R::failure(read_refusal(read.error(), "Custom background file"));
  // Taken from the name, not the content: "custom.PNG" gives "image/png".
  const std::string_view media_type = background_media_type(extension_of(source).value_or("jpg"));
  return "data:" + std::string(media_type) + ";base64," + base64::encode(read.value());
}

// Both commands read whole files from disk, so they are added as blocking ones.
void register_background_commands(CommandTable& t) {
  // B: handle, "sourcePath" text -> the stored path
  t.add_blocking("import_custom_background", [](AppHandle& a, std::string& source_path) -> Outcome<std::string> {
    return import_custom_background(a.app_data_dir(), source_path);
  }, app, arg<std::string>("sourcePath"));
  // B: handle, "sourcePath" text -> a data URL
  t.add_blocking("get_custom_background_data_url", [](AppHandle& a, std::string& source_path) -> Outcome<std::string> {
    return custom_background_data_url(a.app_data_dir(), source_path);
  }, app, arg<std::string>("sourcePath"));
}

}  // namespace tovrane::commands
