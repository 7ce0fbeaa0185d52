/*
 * Runs a loopback server on a background thread that takes one connection at a time and answers it
 * from a table of fixed answers looked up by path. It speaks TLS when constructed with a
 * certificate and plain HTTP otherwise. listen() binds a free port and starts run(), which polls
 * the listener in 50 ms slices so it notices stop_. handle() reads the request head, records its
 * target, and then either stalls, holds until release(), or writes the answer, possibly dripped a
 * few bytes at a time. mu_ guards all shared state, and cv_ wakes a held request on release or
 * shutdown.
 */
#include "https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// A read or write on a socket with a timeout ends with EINTR whenever the
// process takes a signal, even an ignored one (a child that ends while
// another thread blocks SIGCHLD): only that is tried again, a timeout is not.
template <class Op>
int retrying(SSL* ssl, Op op) {
  for (;;) {
    // errno is cleared before each try so that an EINTR left by an earlier call is not taken for
    // this one's.
    errno = 0;
    const int rc = op();
    if (rc > 0) return rc;
    const int e = SSL_get_error(ssl, rc);
    // Any other error, or a want/syscall error whose errno is not EINTR (such as EAGAIN from the 5
    // s socket timeout), returns rc so the caller sees the failure.
    if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_SYSCALL) || errno != EINTR) return rc;
  }
}

}  // namespace

HttpsServer::HttpsServer(const std::string& cert_file, const std::string& key_file) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the test certificate cannot be loaded");
  listen();
}

// ctx_ stays null, so handle() skips TLS and reads and writes the socket directly.
HttpsServer::HttpsServer() { listen(); }

void HttpsServer::listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the test server cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // The thread starts last because run() uses listener_ at once.
  thread_ = std::thread([this] { run(); });
}

// Waking cv_ ends a held request early, and run() sees stop_ within one 50 ms poll; join must come
// before the listener and context the thread uses are released.
HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(ctx_);
}

void HttpsServer::serve(const std::string& path, Answer answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpsServer::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// released_ stays true until a held request consumes it, so a release sent before the request
// starts holding lets it through at once.
void HttpsServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool HttpsServer::holding() const {
  std::lock_guard lock(mu_);
  return holding_;
}

void HttpsServer::stall_handshakes(bool stall) {
  std::lock_guard lock(mu_);
  stall_handshakes_ = stall;
}

bool HttpsServer::stopping() const {
  std::lock_guard lock(mu_);
  return stop_;
}

// Received bytes are discarded. EOF or a hard error ends the wait, while EINTR and EAGAIN from the
// receive timeout keep waiting.
void HttpsServer::wait_for_hang_up(int fd) {
  char buf[4096];
  while (!stopping()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // Whatever more the client sends is dropped; its end reads as 0 (or a reset).
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

// Connections are served one after another on this thread, so a second client waits in the backlog
// of 8 until the current one is closed.
void HttpsServer::run() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
    }
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{5, 0};  // a stuck client cannot hold the server
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

void HttpsServer::handle(int fd) {
  {
    std::unique_lock lock(mu_);
    // The lock is dropped before waiting so that tests can still query or stop the server.
    if (stall_handshakes_) {
      requests_.push_back("(no handshake)");
      lock.unlock();
      wait_for_hang_up(fd);
      return;
    }
  }
  SSL* ssl = nullptr;
  if (ctx_) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A failed handshake drops the connection without recording any request.
    if (retrying(ssl, [&] { return SSL_accept(ssl); }) != 1) {
      SSL_free(ssl);
      return;
    }
  }
  const auto read_some = [&](char* buf, size_t size) -> long {
    if (ssl) return retrying(ssl, [&] { return SSL_read(ssl, buf, static_cast<int>(size)); });
    for (;;) {
      const ssize_t n = ::read(fd, buf, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  const auto write_some = [&](const char* buf, size_t size) -> long {
    if (ssl) return retrying(ssl, [&] { return SSL_write(ssl, buf, static_cast<int>(size)); });
    for (;;) {
      const ssize_t n = ::send(fd, buf, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  std::string head;
  char buf[4096];
  // Reads until the blank line ending the head or 64 KiB, whichever comes first; an early EOF or
  // error just stops reading.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const long n = read_some(buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  // "GET /path?query HTTP/1.1"
  const size_t a = head.find(' '), b = a == std::string::npos ? a : head.find(' ', a + 1);
  // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1"; a head with fewer than two spaces gives an
  // empty target, which is still recorded.
  const std::string target = b == std::string::npos ? "" : head.substr(a + 1, b - a - 1);
  const std::string path = target.substr(0, target.find('?'));
  // Without a registered path, the answer is 404 with the body "not found".
  Answer answer{404, "not found", false};
  {
    std::unique_lock lock(mu_);
    requests_.push_back(target);
    if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    // holding_ lets tests see that the request arrived. released_ is reset even after the 20 s
    // timeout, so each release lets through one held request.
    if (answer.hold) {
      holding_ = true;
      cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ || stop_; });
      holding_ = false;
      released_ = false;
    }
  }
  if (answer.silent) {
    wait_for_hang_up(fd);  // what TLS the client sends meanwhile is not read: it only waits
    if (ssl) SSL_free(ssl);
    return;
  }
  // Without Content-Length, an endless body can only end when the connection closes.
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: application/octet-stream\r\n";
  if (!answer.endless) out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  out += "Connection: close\r\n";
  if (!answer.location.empty()) out += "Location: " + answer.location + "\r\n";
  out += "\r\n";
  // Each step is at most 1 MiB. When dripping, each step first sleeps drip_ms and is cut to
  // drip_bytes, at least 1. A stopping server or a failed write returns false.
  const auto send_all = [&](const std::string& bytes, bool drip) {
    for (size_t sent = 0; sent < bytes.size();) {
      size_t step = std::min<size_t>(bytes.size() - sent, 1 << 20);
      if (drip) {
        if (stopping()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(answer.drip_ms));
        step = std::min(step, std::max<size_t>(answer.drip_bytes, 1));
      }
      const long n = write_some(bytes.data() + sent, step);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  };
  const bool drip = answer.drip_ms > 0;
  // The body drips whenever drip_ms > 0, the head only with drip_head. An empty endless body is
  // sent once rather than looped.
  bool more = send_all(out, drip && answer.drip_head) && send_all(answer.body, drip);
  while (more && answer.endless && !answer.body.empty()) more = send_all(answer.body, drip);
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}
