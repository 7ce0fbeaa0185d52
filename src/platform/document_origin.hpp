// Which documents a script of the program may run in, by their origins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::webview {

// True when the document at `url` has one of `origins` ("https://host[:port]",
// as a browser serialises a document's origin). A URL that does not parse
// and one of an opaque origin match none.
bool origin_in(std::string_view url, const std::vector<std::string>& origins);

}  // namespace plat::webview
