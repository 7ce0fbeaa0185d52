// The stand-in of the VEZA server for the page-call tests in Chromium: the
// page tests' server run as a child, reached by the browser as VEZA_HOST
// and, as another site, under its own address.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Lets posix_spawnp hand this process's own environment to the child server.
extern char** environ;

namespace page_calls {

// Runs `cmd` through the shell and gathers all of its standard output in 512-byte reads, then
// strips trailing newlines and carriage returns; if popen fails, the result is empty.
inline std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Percent-encodes every byte except letters, digits and `-_.~`, for example a space to %20 and `/`
// to %2F. Bytes are read as unsigned char, so byte 0xE2 becomes %E2.
inline std::string encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

// Undoes `encode` and also turns `+` into a space. A `%` is decoded only when two characters
// follow it, so a trailing "%4" is copied as it stands.
inline std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

class StandIn {
 public:
  std::string origin;  // https://127.0.0.1:PORT, another site than VEZA_HOST
  std::string port;
  std::string spki;

  // Spawns the node server with its stdout on a pipe and its stderr on /dev/null. It reads the
  // server's first output line as JSON holding `origin` and `cert`. It fails on a pipe, spawn or
  // JSON error, or when no key hash comes out.
  bool start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string script = std::string(VEZA_SOURCE_DIR) + "/tests/page/server.mjs";
    const char* argv[] = {"node", script.c_str(), "--https", "--host", "127.0.0.1", nullptr};
    const int rc = ::posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent closes its write end first, so the read below sees end of file if the child exits
    // without writing a line.
    if (rc != 0) return false;
    std::string line;
    for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
    ::close(out[0]);
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j["origin"].is_string() || !j["cert"].is_string()) return false;
    origin = j["origin"].get<std::string>();
    port = origin.substr(origin.rfind(':') + 1);
    // The base64 SHA-256 of the certificate's DER public key, the pin that the browser's config
    // takes as `spki`.
    spki = sh("openssl x509 -in '" + j["cert"].get<std::string>() +
              "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64");
    return !spki.empty();
  }
  // Sends SIGTERM and reaps the child; resetting `pid_` makes a second call do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // A GET with a 10-second limit; on any failure it returns whatever body arrived, possibly empty.
  std::string get(const std::string& path) const {
    std::string body;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, (origin + path).c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);  // its own throw-away certificate
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return body;
  }
  void page(const std::string& path, const std::string& body) const {
    get("/__ctl/page?path=" + encode(path) + "&status=200&title=Page&body=" + encode(body));
  }
  // The `v` of every report the pages sent to `path` so far ("/__seen/...?v=").
  std::vector<std::string> reports(const std::string& path) const {
    std::vector<std::string> out;
    auto log = nlohmann::json::parse(get("/__ctl/log"), nullptr, false);
    if (!log.is_array()) return out;
    for (auto& r : log) {
      if (!r.is_object() || r.value("path", "") != path) continue;
      const std::string url = r.value("url", "");
      // Everything after the first "v=" is decoded, so "/__seen/dash?v=again%20allowed" gives
      // "again allowed"; a URL without "v=" adds an empty string.
      const size_t v = url.find("v=");
      out.push_back(v == std::string::npos ? std::string() : decode(url.substr(v + 2)));
    }
    return out;
  }

 private:
  // The curl write callback; returning the full byte count tells curl that all of it was taken.
  static size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }
  pid_t pid_ = -1;
};

// VmRSS and VmHWM of this process (the shell runs in it), in KiB.
struct Memory {
  long rss_kib = 0;
  long peak_kib = 0;
};

// Each sscanf sets its field only on a line with its own prefix. Both values stay 0 if the file
// cannot be opened.
inline Memory memory() {
  Memory m;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      std::sscanf(line, "VmRSS: %ld kB", &m.rss_kib);
      std::sscanf(line, "VmHWM: %ld kB", &m.peak_kib);
    }
    std::fclose(f);
  }
  return m;
}

}  // namespace page_calls
