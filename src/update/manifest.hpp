// The update manifest the server publishes for Windows, and the names and
// URLs the check derives from it.
#pragma once

#include "platform/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Manifest {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the installer's minisign signature file
};

// Parses the manifest text. A key that is missing or not a JSON string is
// the empty text; valid JSON that is not an object gives three empty texts.
// Invalid JSON fails with the reader's text, ending " at line L column C".
plat::Result<Manifest> read_manifest(std::string_view text);

// "TALVEN-VEZA-Setup-" + the version's digits and full stops + ".exe".
std::string installer_file_name(std::string_view version);

// When `url` is an absolute https URL whose host, as the URL parser
// normalises it, is `host`: its serialised form, the one text to fetch, so
// that no other reading of the raw text can reach another host.
std::optional<std::string> installer_url(std::string_view url, std::string_view host);

// `url` + ("&" when it holds a "?" anywhere, else "?") + "t=" + `t`.
std::string with_time_stamp(std::string_view url, uint64_t t);
