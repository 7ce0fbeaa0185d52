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

// The reader's reason without its own "[json.exception...] " tag and, for a
// syntax error, without its "parse error at ...:" prefix.
std::string reason_of(std::string_view what) {
  if (const size_t tag = what.find("] "); what.starts_with("[json.exception.") && tag != std::string_view::npos)
    what.remove_prefix(tag + 2);
  if (what.starts_with("parse error")) {
    const size_t cut = what.find(": ");
    if (cut != std::string_view::npos) what.remove_prefix(cut + 2);
  }
  return std::string(what);
}

// Builds the value as the JSON reader does, but keeps the first error and
// where it happened instead of throwing: a number too large for a double is
// such an error too, and it would otherwise come without a position.
struct Reader : nlohmann::detail::json_sax_dom_parser<plat::Json> {
  explicit Reader(plat::Json& into) : json_sax_dom_parser(into, false) {}
  template <class Exception>
  bool parse_error(std::size_t at, const std::string&, const Exception& e) {
    where = at;
    why = reason_of(e.what());
    return false;
  }
  std::size_t where = 0;
  std::string why;
};

}  // namespace

plat::Result<Manifest> read_manifest(std::string_view text) {
  plat::Json j;
  Reader reader(j);
  if (!plat::Json::sax_parse(text, &reader)) return plat::Error{reader.why + position_text(text, reader.where)};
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
