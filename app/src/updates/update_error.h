#pragma once
// An error of the updater: a display text and an optional cause of the same kind, so the log
// can show the whole chain while the page sees the outer text alone.
#include <memory>
#include <string>
#include <vector>

namespace tovrane::updates {

struct UpdateError {
  std::string text;
  std::shared_ptr<const UpdateError> cause;

  UpdateError() = default;
  explicit UpdateError(std::string t) : text(std::move(t)) {}
  UpdateError(std::string t, UpdateError inner)
      : text(std::move(t)), cause(std::make_shared<const UpdateError>(std::move(inner))) {}
};

// The display texts of the causes, direct cause first; the error's own text is not in it.
std::vector<std::string> error_source_chain(const UpdateError& error);

}  // namespace tovrane::updates
