// Text made safe for toast XML.
#pragma once

#include <string>
#include <string_view>

// `text` as XML character data that is also safe inside a double- or
// single-quoted attribute: control characters other than the line feed
// are removed (C0, DEL and C1), then & < > " ' become entities, "&" first
// so that no entity is escaped twice. Ill-formed UTF-8 becomes U+FFFD.
std::string xml_esc(std::string_view text);
