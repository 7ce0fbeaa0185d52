// A local HTTPS stand-in for the VEZA server: 127.0.0.1 only, one
// connection at a time, fixed answers by path, every request recorded.
// Made without a certificate it speaks plain http, as a server that a
// redirect must not reach.
#pragma once

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpsServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool hold = false;  // wait for release() before answering
    std::string location = {};  // sent as the Location header (a redirect with a 3xx status)
    bool endless = false;  // no length: the body is sent again and again until the client hangs up
    // A server that stalls: `silent` reads the request and never answers;
    // `drip_ms` sends the body `drip_bytes` at a time, that many ms apart
    // (with `drip_head` the head as well, from the status line on).
    bool silent = false;
    int drip_ms = 0;
    size_t drip_bytes = 1;
    bool drip_head = false;
  };

  HttpsServer(const std::string& cert_file, const std::string& key_file);
  HttpsServer();  // plain http
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t port() const { return port_; }
  // Answers requests for `path` (the target without its query); others get 404.
  void serve(const std::string& path, Answer answer);
  // Request targets (path and query) in arrival order.
  std::vector<std::string> requests() const;
  void clear_requests();
  // Answers the held requests; true once a held request is waiting.
  void release();
  bool holding() const;
  // Accepts connections and never begins TLS: a client waits in its handshake.
  void stall_handshakes(bool stall);

 private:
  void listen();
  void run();
  void handle(int fd);
  // Waits until the client hangs up or the server stops.
  void wait_for_hang_up(int fd);
  bool stopping() const;

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  bool released_ = false;
  bool holding_ = false;
  bool stop_ = false;
  bool stall_handshakes_ = false;
  std::thread thread_;
};
