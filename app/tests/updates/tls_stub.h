#pragma once
// A loopback HTTPS server for the updater's tests, with a certificate authority and a server
// certificate for 127.0.0.1 made at test time by the openssl command. Each route answers a
// fixed status and body; a route may send its body in pieces, announce a length it then cuts
// short, or leave the length out. One connection at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::test {

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A certificate authority and a server certificate for 127.0.0.1 in `dir`.
struct TestPki {
  std::filesystem::path dir, ca_cert, server_cert, server_key, other_ca_cert;
  explicit TestPki(std::filesystem::path d) : dir(std::move(d)) {
    ca_cert = dir / "ca.pem";
    server_cert = dir / "server.pem";
    server_key = dir / "server.key";
    other_ca_cert = dir / "other-ca.pem";
    const std::string q = dir.string();
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout " + q + "/ca.key -out " + q + "/ca.pem");
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=OtherCA -keyout " + q + "/other-ca.key -out " + q + "/other-ca.pem");
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + q + "/server.key -out " + q + "/server.csr");
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    run("openssl x509 -req -in " + q + "/server.csr -CA " + q + "/ca.pem -CAkey " + q + "/ca.key -CAcreateserial -days 2 -extfile " +
        q + "/ext.cnf -out " + q + "/server.pem");
  }
  bool ok() const { return std::filesystem::exists(server_cert) && std::filesystem::exists(ca_cert); }
};

struct Route {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> pieces;  // the body, sent piece by piece with a pause between
  bool send_length = true;
  std::optional<std::size_t> announced_length;  // instead of the real one
  std::string content_type = "application/octet-stream";
};

class TlsStub {
 public:
  TlsStub(const std::filesystem::path& cert, const std::filesystem::path& key) {
    // A client that stops reading (a refused package) closes the socket under a write.
    std::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsStub() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) handle(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(c);
    }
  }
  void handle(SSL* ssl) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, n);
    }
    const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      auto it = routes_.find(path);
      if (it == routes_.end()) {
        r.status = 404;
        r.reason = "Not Found";
        r.pieces = {"missing"};
      } else {
        r = it->second;
      }
    }
    std::size_t total = 0;
    for (const auto& piece : r.pieces) total += piece.size();
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\nContent-Type: " + r.content_type +
                      "\r\nConnection: close\r\n";
    if (r.send_length) out += "Content-Length: " + std::to_string(r.announced_length.value_or(total)) + "\r\n";
    out += "\r\n";
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    for (std::size_t i = 0; i < r.pieces.size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (!r.pieces[i].empty()) SSL_write(ssl, r.pieces[i].data(), static_cast<int>(r.pieces[i].size()));
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

}  // namespace tovrane::test
