// What the engine takes from the browser's events into requests it answers
// itself and names of files. The browser passes on what pages chose (a
// download's name, a request's URL): none of it is trusted.
#pragma once

#include "platform/types.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace plat::chromium {

// A request for one of the hosts the shell answers itself, whatever listens
// on the machine under their names: the asset origin is served, the call
// protocol's host refused (page calls go through the binding).
struct OwnRequest {
  enum class Host { None, Assets, Refused } host = Host::None;
  std::string path;  // for the asset origin: the URL's path, "/" and more
};
OwnRequest own_request(std::string_view url);

// The request patterns of Fetch.enable that catch every request for those
// hosts (http and https, default ports, user names in front) and, with a
// user name, a few others that `own_request` then lets through.
Json own_request_patterns();
// Host resolver rules that keep those hosts off the network should a
// request escape the interception (a worker's, say).
std::string own_host_rules();

// True for a download's guid that names a file in the staging folder: a
// UUID's letters only.
bool staging_name_ok(std::string_view guid);

// A download's suggested file name reduced to a bare name that stays in
// the folder it is put in: no folders, no NUL or control characters, not
// "." or "..", no trailing dots or spaces, at most kMaxFileName bytes with
// its extension kept; "download" when nothing is left.
inline constexpr size_t kMaxFileName = 200;  // room for " (n)" under NAME_MAX
std::string bare_file_name(std::string_view suggested);

}  // namespace plat::chromium
