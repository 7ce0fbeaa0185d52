#include "update/manifest.hpp"

#include "context/url/url.hpp"

#include <nlohmann/json.hpp>

namespace {

// The one way the manifest is read: a member that is a string, else "".
std::string text_member(const plat::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ref<const std::string&>() : std::string();
}

// Line and column (1-based, in bytes) after the first `consumed` bytes.
std::string position_text(std::string_view text, size_t consumed) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') ++line, column = 0;
    else ++column;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The reader's reason without its own "[json.exception...] parse error at ...:" prefix.
std::string reason_of(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  const size_t cut = what.find(": ", what.find("parse error"));
  if (cut != std::string_view::npos) what.remove_prefix(cut + 2);
  return std::string(what);
}

}  // namespace

plat::Result<Manifest> read_manifest(std::string_view text) {
  plat::Json j;
  try {
    j = plat::Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return plat::Error{reason_of(e) + position_text(text, e.byte)};
  }
  Manifest m;
  if (!j.is_object()) return m;
  m.version = text_member(j, "version");
  m.url = text_member(j, "url");
  m.signature = text_member(j, "signature");
  return m;
}

std::string installer_file_name(std::string_view version) {
  std::string v;
  for (char c : version)
    if ((c >= '0' && c <= '9') || c == '.') v.push_back(c);
  return "TALVEN-VEZA-Setup-" + v + ".exe";
}

bool installer_url_ok(std::string_view text, std::string_view host) {
  auto parsed = url::parse(text);
  if (!parsed) return false;
  const url::Url& u = *parsed.url;
  return u.scheme == "https" && u.host_kind != url::HostKind::None && u.host == host;
}

std::string with_time_stamp(std::string_view url, uint64_t t) {
  std::string out(url);
  out += url.find('?') != std::string_view::npos ? "&" : "?";
  return out + "t=" + std::to_string(t);
}
