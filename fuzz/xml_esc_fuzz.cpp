// xml_esc on any bytes: the result always parses as an element's text and
// as attribute values in both kinds of quotes, and reads back as a text
// that escapes to the same result again.
#include "notify/xml_esc.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string esc = xml_esc(std::string_view(reinterpret_cast<const char*>(data), size));
  if (esc.find_first_of("<>\"'") != std::string::npos) std::abort();
  const std::string doc = "<a b=\"" + esc + "\" c='" + esc + "'>" + esc + "</a>";
  pugi::xml_document x;
  if (!x.load_buffer(doc.data(), doc.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8))
    std::abort();
  const pugi::xml_node a = x.child("a");
  if (!a || !a.attribute("b") || !a.attribute("c")) std::abort();
  if (std::string_view(a.attribute("b").value()) != a.attribute("c").value()) std::abort();
  if (xml_esc(a.child_value()) != esc) std::abort();
  return 0;
}
