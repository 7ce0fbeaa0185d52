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

// Notes the reader's first error and where it stopped; builds nothing.
// Unlike the reader's exceptions, every error carries its position here,
// a number too large for a double included.
struct FirstError final : nlohmann::json_sax<plat::Json> {
  size_t position = 0;
  std::string reason;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::json::exception& e) override {
    position = at;
    reason = e.what();
    return false;
  }
};

// The reader's reason without its "[json.exception...]" tag and, for a
// syntax error, its own "parse error at ...:" prefix; a number that
// overflows is named without the (maybe very long) literal.
std::string reason_of(std::string what) {
  if (size_t tag = what.find("] "); what.starts_with("[json.exception.") && tag != std::string::npos)
    what.erase(0, tag + 2);
  if (what.starts_with("parse error")) {
    if (size_t cut = what.find(": "); cut != std::string::npos) what.erase(0, cut + 2);
  } else if (size_t literal = what.find(" parsing '"); literal != std::string::npos) {
    what.erase(literal);
  }
  return what;
}

}  // namespace

plat::Result<Manifest> read_manifest(std::string_view text) {
  plat::Json j = plat::Json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    FirstError first;
    (void)plat::Json::sax_parse(text, &first);
    return plat::Error{reason_of(first.reason) + position_text(text, first.position)};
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

std::optional<std::string> installer_url(std::string_view text, std::string_view host) {
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  const url::Url& u = *parsed.url;
  if (u.scheme != "https" || u.host_kind == url::HostKind::None || u.host != host) return std::nullopt;
  return u.href();
}

std::string with_time_stamp(std::string_view url, uint64_t t) {
  std::string out(url);
  out += url.find('?') != std::string_view::npos ? "&" : "?";
  return out + "t=" + std::to_string(t);
}
