// Downloads over libcurl, standing in for URLDownloadToFileW: the same
// replace-on-success file effect, and failures reported with the HRESULT
// that Windows gives for the same kind of failure (docs/downloads.md).
#include "context/url/url.hpp"
#include "platform/sim/core.hpp"
#include "platform/system.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace plat {

using detail::desktop;
using detail::record;

namespace {

// The URL moniker's codes (INET_E_*) and the two generic ones they fall back to.
constexpr uint32_t kInvalidUrl = 0x800C0002;
constexpr uint32_t kCannotConnect = 0x800C0004;
constexpr uint32_t kResourceNotFound = 0x800C0005;
constexpr uint32_t kObjectNotFound = 0x800C0006;
constexpr uint32_t kDownloadFailure = 0x800C0008;
constexpr uint32_t kAuthenticationRequired = 0x800C0009;
constexpr uint32_t kConnectionTimeout = 0x800C000B;
constexpr uint32_t kUnknownProtocol = 0x800C000D;
constexpr uint32_t kSecurityProblem = 0x800C000E;
constexpr uint32_t kRedirectFailed = 0x800C0014;
constexpr uint32_t kAccessDenied = 0x80070005;
constexpr uint32_t kOutOfMemory = 0x8007000E;
constexpr uint32_t kWriteFault = 0x8007001D;

constexpr size_t kWriteBlock = size_t{2} << 20;

uint32_t code_for_http(long status) {
  if (status == 404 || status == 410) return kObjectNotFound;
  if (status == 401 || status == 407) return kAuthenticationRequired;
  if (status == 403) return kAccessDenied;
  return kDownloadFailure;
}

uint32_t code_for_curl(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: return kUnknownProtocol;
    case CURLE_URL_MALFORMAT: return kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return kResourceNotFound;
    case CURLE_COULDNT_CONNECT: return kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kConnectionTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return kSecurityProblem;
    case CURLE_TOO_MANY_REDIRECTS: return kRedirectFailed;
    case CURLE_WRITE_ERROR: return kWriteFault;
    case CURLE_OUT_OF_MEMORY: return kOutOfMemory;
    default: return kDownloadFailure;
  }
}

Error failure(const std::string& description, uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  if (description.empty()) return Error{hex};
  return Error{description + " (" + hex + ")"};
}

// Where the body goes: the file, up to `room` bytes when bounded.
struct Sink {
  std::FILE* f;
  std::optional<uint64_t> room;
  bool over = false;
};

size_t write_file(char* data, size_t size, size_t n, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink.room) {
    // A body without a length, or longer than it said, stops at the bound.
    if (bytes > *sink.room) {
      sink.over = true;
      return 0;
    }
    *sink.room -= bytes;
  }
  return std::fwrite(data, 1, bytes, sink.f);
}

struct Easy {
  CURL* h = curl_easy_init();
  CURLU* u = curl_url();
  curl_slist* connect_to = nullptr;
  ~Easy() {
    curl_easy_cleanup(h);
    curl_url_cleanup(u);
    curl_slist_free_all(connect_to);
  }
};

std::string curl_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Hands libcurl the URL as the URL Standard serialises it, so that what the
// caller's host checks read (through the same parser) is what is fetched;
// libcurl's own reading of that text must still name the same host and port.
Status set_url(Easy& easy, const url::Url& u) {
  if (u.scheme != "https") return failure("only https downloads are allowed, not " + u.scheme + ":", kUnknownProtocol);
  const std::string href = u.href();
  const std::string port = std::to_string(u.port.value_or(443));
  if (curl_url_set(easy.u, CURLUPART_URL, href.c_str(), 0) != CURLUE_OK ||
      curl_part(easy.u, CURLUPART_HOST, 0) != u.host || curl_part(easy.u, CURLUPART_PORT, CURLU_DEFAULT_PORT) != port)
    return failure("libcurl cannot read " + href + " as the same host", kInvalidUrl);
  curl_easy_setopt(easy.h, CURLOPT_CURLU, easy.u);
  return {};
}

}  // namespace

Status download_to_file(const std::string& url, const std::filesystem::path& target,
                        std::optional<uint64_t> max_bytes, std::optional<std::chrono::seconds> max_time) {
  const url::ParseResult parsed = url::parse(url);
  const std::string fetched = parsed ? parsed.url->href() : url;
  if (auto s = record({{"op", "download.start"}, {"url", fetched}, {"target", target.string()}}); !s) return s;
  if (!parsed) return failure("malformed URL (" + parsed.error + ")", kInvalidUrl);
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy easy;
  if (!easy.h || !easy.u) return failure("the download could not start", kOutOfMemory);
  if (auto s = set_url(easy, *parsed.url); !s) return s;
  // Write beside the target and move it in place, so a failed transfer
  // leaves no half file under the target's name.
  const std::filesystem::path part = target.string() + ".part";
  // Not inherited: a child holding it open for writing would keep a
  // downloaded program from being started ("Text file busy").
  std::FILE* f = std::fopen(part.c_str(), "wbe");
  if (!f) return failure("cannot write " + part.string(), kAccessDenied);
  // Written in whole 2 MiB blocks, so that the system can keep the file in
  // memory in pages of that size; an installer is read back through them.
  auto block = std::make_unique_for_overwrite<char[]>(kWriteBlock);
  std::setvbuf(f, block.get(), _IOFBF, kWriteBlock);
  std::string ca;
  DownloadLimits limits;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    ca = d.ca_file;
    limits = d.download_limits;
    if (max_time && d.download_max_time) max_time = d.download_max_time;
    for (const auto& [from, to] : d.connect_to)
      easy.connect_to = curl_slist_append(easy.connect_to, (from + ":" + to).c_str());
  }
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, write_file);
  Sink sink{f, max_bytes};
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
  // A length above the bound is refused before the body comes.
  if (max_bytes) curl_easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*max_bytes));
  // https only, redirects included, and a loop ends after ten of them.
  curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 10L);
  // An error page must never become the file.
  curl_easy_setopt(easy.h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  // A server that stops sending, or trickles, would hold the caller (the
  // update loop's thread) for good: too little for too long ends it.
  curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
  curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  if (max_time) curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, static_cast<long>(max_time->count()));
  if (easy.connect_to) curl_easy_setopt(easy.h, CURLOPT_CONNECT_TO, easy.connect_to);
  if (!ca.empty()) curl_easy_setopt(easy.h, CURLOPT_CAINFO, ca.c_str());
  const CURLcode rc = curl_easy_perform(easy.h);
  long http = 0;
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &http);
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (rc != CURLE_OK || !closed || http >= 400) {
    std::filesystem::remove(part, ec);
    if (http >= 400) return failure("the server answered HTTP " + std::to_string(http), code_for_http(http));
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
      return failure("the download is larger than " + std::to_string(*max_bytes) + " bytes", kDownloadFailure);
    if (rc == CURLE_OK) return failure("cannot write " + part.string(), kWriteFault);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      // The first URL was https, so a redirect led here; say so rather than
      // libcurl's "not supported or disabled".
      char* next = nullptr;
      curl_easy_getinfo(easy.h, CURLINFO_EFFECTIVE_URL, &next);
      const auto to = url::parse(next ? next : "");
      if (to && to.url->scheme != "https")
        return failure("only https downloads are allowed, not a redirect to " + to.url->scheme + ":", kUnknownProtocol);
    }
    return failure(detail[0] ? detail : curl_easy_strerror(rc), code_for_curl(rc));
  }
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return failure("cannot replace " + target.string(), kAccessDenied);
  }
  return {};
}

}  // namespace plat
