#pragma once
// Custom break backgrounds: the settings window imports a picture the user chose into the
// application's "backgrounds" folder, and the break overlay reads it back as a data URL. Only
// pictures the overlay can show are taken in, only regular files (a link, a FIFO or a device is
// refused without being opened), and only up to kMaxBackgroundBytes; the data URL is made only
// from files inside the backgrounds folder.
#include "commands/dispatcher.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::commands {

inline constexpr std::size_t kMaxBackgroundBytes = 20 * 1024 * 1024;

inline constexpr std::string_view kSelectedFileMissing = "Selected file does not exist";
inline constexpr std::string_view kBackgroundFileMissing = "Custom background file does not exist";
inline constexpr std::string_view kBackgroundOutsideAppData = "Custom background path is outside app data";
inline constexpr std::string_view kNoAppDataDirectory = "Failed to get app data directory";

// "image/png", "image/gif", "image/webp", else "image/jpeg"; the extension without its dot, any case.
std::string_view background_media_type(std::string_view extension);
// The kind of picture the bytes begin with, as a media type; none for anything else.
std::optional<std::string_view> sniff_picture_type(std::string_view bytes);

// Whether `name` is one the import gives a picture in the backgrounds folder ("custom.png", ...).
bool is_custom_background_name(std::string_view name);

// The bodies, with the application data directory given.
shell::Result<std::string> import_custom_background(const std::optional<std::filesystem::path>& data_dir,
                                                    const std::string& source_path);
shell::Result<std::string> custom_background_data_url(const std::optional<std::filesystem::path>& data_dir,
                                                      const std::string& source_path);


}  // namespace tovrane::commands
