#pragma once
// Where this system keeps the application's files. On Linux these follow the XDG base
// directories; on Windows the same questions are answered from the known folders.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tovrane::paths {

// The application identifier: names the data and configuration folders and the log files.
inline constexpr std::string_view kAppIdentifier = "app.tovrane.tovrane";

// The user's local application data folder ($XDG_DATA_HOME, else $HOME/.local/share).
std::optional<std::filesystem::path> local_data_root();
// The user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config).
std::optional<std::filesystem::path> config_root();

// The application's own folders under those roots (not created here).
std::optional<std::filesystem::path> app_data_dir();
std::optional<std::filesystem::path> app_config_dir();

}  // namespace tovrane::paths
