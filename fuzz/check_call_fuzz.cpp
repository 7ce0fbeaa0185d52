// The permission check of every page call over the system's own tables
// (input: window label, web-view label, page URL and command, one a line).
// It never fails on odd input, and a page URL is judged as what it parses
// to: the call is allowed exactly when the same call from its href is.
#include "context/acl.hpp"
#include "harness/harness.hpp"

#include <string>

namespace {

const ctx::AccessTables& tables() {
  static const ctx::AccessTables t = ctx::build_access_tables(VEZA_HOST);
  return t;
}

ctx::CheckOutcome check(std::string_view window, std::string_view webview, std::string url, std::string_view cmd) {
  plat::IpcCall call;
  call.invoke_key = "key";
  call.window_label = std::string(window);
  call.webview_label = std::string(webview);
  call.url = std::move(url);
  call.cmd = std::string(cmd);
  return ctx::check_call(tables(), call, "key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(fuzz::text(data, size), 4);
  if (f.size() < 4) return 0;
  const auto out = check(f[0], f[1], std::string(f[2]), f[3]);
  if (out.kind == ctx::CheckOutcome::Kind::Refused)
    fuzz::check(out.message == "Command " + std::string(f[3]) + " not allowed by ACL", "an unexpected refusal",
                out.message);

  const auto parsed = url::parse(f[2]);
  if (!parsed) return 0;
  const std::string href = parsed.url->href();
  const auto normal = check(f[0], f[1], href, f[3]);
  fuzz::check(out.kind == normal.kind && out.grants.size() == normal.grants.size(),
              "a call was judged by how its URL was written",
              std::string(f[2]) + " / " + href + " for " + std::string(f[3]));
  return 0;
}
