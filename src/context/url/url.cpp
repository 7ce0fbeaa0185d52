// URL serialisation and the API getters.
#include "context/url/url.hpp"

#include <string>
#include <string_view>

#include "context/url/url_internal.hpp"

namespace url {
namespace detail {

// Dispatches on length first, so each input is compared with at most two literals. The match is
// case-sensitive, so "HTTP" or an empty scheme gives NotSpecial. Callers pass the stored scheme,
// which is lower case.
SchemeKind scheme_kind(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return SchemeKind::Ws;
      break;
    case 3:
      if (s == "ftp") return SchemeKind::Ftp;
      if (s == "wss") return SchemeKind::Wss;
      break;
    case 4:
      if (s == "http") return SchemeKind::Http;
      if (s == "file") return SchemeKind::File;
      break;
    case 5:
      if (s == "https") return SchemeKind::Https;
      break;
    default:
      break;
  }
  return SchemeKind::NotSpecial;
}

// The return after the switch covers values outside the enumerators.
int default_port(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::Ftp: return 21;
    case SchemeKind::Http: return 80;
    case SchemeKind::Https: return 443;
    case SchemeKind::Ws: return 80;
    case SchemeKind::Wss: return 443;
    case SchemeKind::File:
    case SchemeKind::NotSpecial: return -1;
  }
  return -1;
}

}  // namespace detail

namespace {

// An opaque path is written unchanged. Otherwise each segment gets a leading "/": ["a","b"] gives
// "/a/b", [""] gives "/", and no segments give "".
void append_path(const Url& u, std::string& out) {
  if (u.opaque_path) {
    out += u.opaque;
    return;
  }
  for (const std::string& segment : u.path) {
    out += '/';
    out += segment;
  }
}

void append_host_port(const Url& u, std::string& out) {
  out += u.host;
  if (u.port) {
    out += ':';
    out += std::to_string(*u.port);
  }
}

}  // namespace

bool Url::is_special() const { return detail::scheme_kind(scheme) != detail::SchemeKind::NotSpecial; }

std::string Url::href() const {
  std::string out;
  // This is only a capacity hint. The 16 extra bytes cover ":", "//", "@" and the port digits; the
  // output stays correct if it is too small.
  std::size_t size = scheme.size() + username.size() + password.size() + host.size() + 16;
  size += opaque_path ? opaque.size() : 0;
  for (const std::string& segment : path) size += segment.size() + 1;
  size += query ? query->size() + 1 : 0;
  size += fragment ? fragment->size() + 1 : 0;
  out.reserve(size);

  out += scheme;
  out += ':';
  if (has_host()) {
    out += "//";
    // An "@" is written when either field is non-empty. The ":" appears only with a password, so
    // username "u" alone gives "u@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    append_host_port(*this, out);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without it "//" would read back as an authority.
    out += "/.";
  }
  append_path(*this, out);
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  std::string out;
  if (has_host()) append_host_port(*this, out);
  return out;
}

std::string Url::hostname() const { return host; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
  std::string out;
  append_path(*this, out);
  return out;
}

// A null query and an empty query both give "", so "x:?" has an empty search.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::origin() const {
  // Only ftp, http, https, ws and wss give a tuple origin. It is scheme, "://" and host, with the
  // port only when it is not the default.
  switch (detail::scheme_kind(scheme)) {
    case detail::SchemeKind::Ftp:
    case detail::SchemeKind::Http:
    case detail::SchemeKind::Https:
    case detail::SchemeKind::Ws:
    case detail::SchemeKind::Wss: {
      std::string out = scheme + "://";
      append_host_port(*this, out);
      return out;
    }
    case detail::SchemeKind::File:
      return "null";
    case detail::SchemeKind::NotSpecial:
      break;
  }
  if (scheme == "blob") {
    // A blob URL without a registered entry takes the origin of the URL in its path.
    const ParseResult inner = parse(pathname());
    if (inner && (inner.url->scheme == "http" || inner.url->scheme == "https")) return inner.url->origin();
  }
  return "null";
}

}  // namespace url
