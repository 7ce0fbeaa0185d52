// The web-view choice, as the console's option `--webview=` and its event
// `webview` give it: every member optional, read through the checked reader.
#pragma once

#include "platform/sim/members.hpp"
#include "platform/webview.hpp"

namespace plat::sim {

Result<webview::Config> read_webview_choice(const Members& m);

// The option's text: a JSON object, read as the event `webview` is.
Result<webview::Config> parse_webview_option(std::string_view text);

}  // namespace plat::sim
