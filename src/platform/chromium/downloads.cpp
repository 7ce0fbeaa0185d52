// Downloads of the Chromium web view: the browser saves into a staging
// folder under the download's guid; the window's handler decides the
// destination, and the finished file is moved there.
#include "platform/chromium/engine.hpp"
#include "platform/json_read.hpp"
#include "platform/chromium/from_browser.hpp"
#include "platform/system.hpp"

namespace plat::chromium {

namespace {

// Renames, or copies where the staging folder is on another file system.
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::rename(from, to, ec);
  if (!ec) return true;
  if (!std::filesystem::copy_file(from, to, ec)) return false;
  std::filesystem::remove(from, ec);
  return true;
}

}  // namespace

std::filesystem::path default_destination(const std::string& suggested) {
  const std::filesystem::path name = bare_file_name(suggested);
  auto folder = known_folder(Folder::Downloads);
  return (folder ? *folder : std::filesystem::temp_directory_path()) / name;
}

std::filesystem::path free_name(const std::filesystem::path& wanted) {
  std::error_code ec;
  if (!std::filesystem::exists(wanted, ec)) return wanted;
  const auto stem = wanted.stem().string();
  const auto ext = wanted.extension().string();
  for (int n = 1;; ++n) {
    auto candidate = wanted.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

Engine::DownloadSource Engine::download_source(const std::string& frame) {
  DownloadSource from;
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sessions_) {
    if (!s.page) continue;
    auto f = s.frames.find(frame);
    const bool own = s.frame == frame;  // the frame's own session knows its document best
    if (f == s.frames.end() && !own) continue;
    if (from.page && !own) continue;
    from.page = s.page;
    from.url = f == s.frames.end() ? std::string() : f->second;
  }
  return from;
}

void Engine::download_begins(const Json& p, const DownloadSource& from) {
  const std::string guid = json::text_or_empty(p, "guid");
  const std::shared_ptr<Page>& page = from.page;
  const std::string& source = from.url;  // the URL of the frame's document, which the handler judges
  // The guid names the staging file: only a UUID's letters are taken.
  if (!staging_name_ok(guid)) return;
  if (!page || page->closing || !page->events.download) {
    client().send("Browser.cancelDownload", {{"guid", guid}});
    if (!page) note({{"op", "webview.download_refused"}, {"url", json::text_or_empty(p, "url")}, {"page", ""}});
    return;
  }
  DownloadEvent ev;
  ev.kind = DownloadEvent::Kind::Requested;
  ev.url = json::text_or_empty(p, "url");
  ev.page = source;
  ev.destination = default_destination(json::text_or_empty(p, "suggestedFilename"));
  if (!page->events.download(ev) || ev.destination.empty()) {
    // What the browser staged of it meanwhile goes when it reports the end.
    client().send("Browser.cancelDownload", {{"guid", guid}});
    note({{"op", "webview.download_refused"}, {"label", page->label}, {"url", ev.url}, {"page", source}});
    return;
  }
  note({{"op", "webview.download"}, {"label", page->label}, {"url", ev.url}, {"destination", ev.destination.string()}});
  std::lock_guard lock(mu_);
  downloads_[guid] = {page, ev.url, ev.destination};
}

void Engine::download_progress(const Json& p) {
  const std::string state = json::text_or_empty(p, "state");
  if (state != "completed" && state != "canceled") return;
  const std::string guid = json::text_or_empty(p, "guid");
  Download d;
  {
    std::lock_guard lock(mu_);
    auto it = downloads_.find(guid);
    if (it == downloads_.end()) {
      // A refused download may have been staged whole before the browser took the refusal.
      std::error_code ec;
      if (staging_name_ok(guid)) std::filesystem::remove(staging_ / guid, ec);
      return;
    }
    d = std::move(it->second);
    downloads_.erase(it);
  }
  DownloadEvent ev;
  ev.kind = DownloadEvent::Kind::Finished;
  ev.url = d.url;
  if (state == "completed") {
    // Never over a file that is there already.
    const auto target = free_name(d.destination);
    if (move_file(staging_ / guid, target)) {
      ev.path = target;
      ev.success = true;
    }
  } else {
    std::error_code ec;
    std::filesystem::remove(staging_ / guid, ec);
  }
  if (!d.page->closing && d.page->events.download) (void)d.page->events.download(ev);
}

}  // namespace plat::chromium
