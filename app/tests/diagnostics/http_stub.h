#pragma once
// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 on a free port, records every
// request (method, path, headers, body) and answers with a chosen status and body, or another
// for a given path. One connection at a time; every answer closes its connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpStub {
 public:
  HttpStub() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 16);
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpStub() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(listen_fd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void respond_with(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    response_body_ = std::move(body);
  }
  // Answers requests for `path` apart from the others; `headers` are extra header lines, each
  // ending in CRLF.
  void route(std::string path, int status, std::string body, std::string headers = "") {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = {status, std::move(body), std::move(headers)};
  }
  // Reads requests but never answers them (until the stub ends).
  void hang() { hang_ = true; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until at least `count` requests were recorded; false on time-out.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  // Waits until a recorded request satisfies `match`; false on time-out.
  template <class F>
  bool wait_until(F match, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::any_of(requests_.begin(), requests_.end(), match);
    });
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, 1000) <= 0) continue;
      if (fds[1].revents) break;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handle(fd);
      close(fd);
    }
  }

  // Reads into `buffer` until it holds `size` bytes; false when the peer or the stub ends.
  bool read_more(int fd, std::string& buffer) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, 10000) <= 0 || fds[1].revents) return false;
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  void handle(int fd) {
    std::string buffer;
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(fd, buffer)) return;
    }
    RecordedRequest request;
    const std::string head = buffer.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    request.path = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(at, end - at);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        request.headers[name] = value;
      }
      at = end + 2;
    }
    std::string body = buffer.substr(header_end + 4);
    if (request.header("expect") == "100-continue") {
      const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!send(fd, cont.data(), cont.size(), MSG_NOSIGNAL);
    }
    const std::size_t length = request.headers.count("content-length")
                                   ? static_cast<std::size_t>(std::stoull(request.header("content-length")))
                                   : 0;
    while (body.size() < length) {
      if (!read_more(fd, body)) return;
    }
    request.body = body.substr(0, length);
    int status;
    std::string response_body, extra_headers;
    {
      std::lock_guard lock(mutex_);
      status = status_;
      response_body = response_body_;
      if (auto it = routes_.find(request.path); it != routes_.end()) {
        status = it->second.status;
        response_body = it->second.body;
        extra_headers = it->second.headers;
      }
      requests_.push_back(std::move(request));
    }
    changed_.notify_all();
    if (hang_) {
      pollfd wake{wake_[0], POLLIN, 0};
      while (!stop_ && poll(&wake, 1, 1000) == 0) {
      }
      return;
    }
    const std::string response = "HTTP/1.1 " + std::to_string(status) + " Stub\r\nContent-Length: " +
                                 std::to_string(response_body.size()) +
                                 "\r\nContent-Type: text/plain\r\nConnection: close\r\n" + extra_headers + "\r\n" +
                                 response_body;
    (void)!send(fd, response.data(), response.size(), MSG_NOSIGNAL);
  }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hang_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  struct Route {
    int status;
    std::string body, headers;
  };
  std::map<std::string, Route> routes_;
  int status_ = 200;
  std::string response_body_ = "{\"status\":1}";
};

}  // namespace tovrane::test
