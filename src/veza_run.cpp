#include "veza_run.hpp"

#include "context/url/url.hpp"
#include "platform/document_origin.hpp"
#include "platform/system.hpp"
#include "platform/webview.hpp"

#include <utility>

namespace {

std::string veza_origin() { return std::string("https://") + VEZA_HOST; }

// Loads main at `back` when it is a VEZA page, else at the dashboard.
void bring_back(const plat::Window& main, const std::string& back) {
  (void)main.navigate(plat::webview::origin_in(back, {veza_origin()}) ? back : dashboard_url());
}

}  // namespace

std::vector<std::string> veza_origins() {
  const std::string asset(plat::webview::kAssetHost);
  return {veza_origin(), "https://" + asset, "http://" + asset};
}

std::string dashboard_url() {
  const std::string text = veza_origin() + "/employee-dashboard";
  auto parsed = url::parse(text);
  if (!parsed) plat::fatal("the dashboard URL " + text + " does not parse: " + parsed.error);
  return parsed.url->href();
}

void run_for_veza(const plat::Window& window, std::string script) {
  (void)window.eval_in(veza_origins(), std::move(script));
}

void run_in_main(const plat::App& app, std::string script, const std::string& back) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->eval_in(veza_origins(), std::move(script), [main = *main, back](bool ran) {
    if (!ran) bring_back(main, back);
  });
}
