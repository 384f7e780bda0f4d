#pragma once
// Waiting on a condition that another thread or process makes true, on Linux and Windows alike.
#include <chrono>
#include <functional>
#include <thread>

namespace tovrane::testing {

// Polls `pred` every 20 ms until it holds or `timeout` has passed; answers its last value.
inline bool wait_for(const std::function<bool()>& pred,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace tovrane::testing
