// Toasts on the simulated desktop: shown toasts are recorded and kept, so
// that an event can activate or dismiss them by their index.
#include "platform/sim/core.hpp"

#include <vector>

namespace plat::toast {

using detail::desktop;
using detail::record;

namespace {

// A small well-formedness check: balanced, properly nested elements,
// quoted attributes, known entities. Enough to refuse broken toast XML.
bool well_formed(const std::string& x) {
  std::vector<std::string> open;
  size_t i = 0;
  bool root_seen = false;
  auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.'; };
  while (i < x.size()) {
    if (x[i] == '&') {
      size_t semi = x.find(';', i);
      if (semi == std::string::npos) return false;
      std::string ent = x.substr(i + 1, semi - i - 1);
      if (ent != "amp" && ent != "lt" && ent != "gt" && ent != "quot" && ent != "apos" && (ent.empty() || ent[0] != '#'))
        return false;
      i = semi + 1;
      continue;
    }
    if (x[i] != '<') {
      if (open.empty() && !std::isspace(static_cast<unsigned char>(x[i]))) return false;
      ++i;
      continue;
    }
    if (x.compare(i, 4, "<!--") == 0) {
      size_t end = x.find("-->", i + 4);
      if (end == std::string::npos) return false;
      i = end + 3;
      continue;
    }
    if (x.compare(i, 2, "<?") == 0) {
      size_t end = x.find("?>", i + 2);
      if (end == std::string::npos) return false;
      i = end + 2;
      continue;
    }
    const bool closing = i + 1 < x.size() && x[i + 1] == '/';
    size_t j = i + (closing ? 2 : 1);
    size_t name_start = j;
    while (j < x.size() && is_name(x[j])) ++j;
    if (j == name_start) return false;
    std::string name = x.substr(name_start, j - name_start);
    if (closing) {
      while (j < x.size() && std::isspace(static_cast<unsigned char>(x[j]))) ++j;
      if (j >= x.size() || x[j] != '>' || open.empty() || open.back() != name) return false;
      open.pop_back();
      i = j + 1;
      continue;
    }
    if (open.empty() && root_seen) return false;
    // attributes
    for (;;) {
      while (j < x.size() && std::isspace(static_cast<unsigned char>(x[j]))) ++j;
      if (j >= x.size()) return false;
      if (x[j] == '>' || (x[j] == '/' && j + 1 < x.size() && x[j + 1] == '>')) break;
      size_t a = j;
      while (j < x.size() && is_name(x[j])) ++j;
      if (j == a || j >= x.size() || x[j] != '=') return false;
      ++j;
      if (j >= x.size() || (x[j] != '"' && x[j] != '\'')) return false;
      const char q = x[j];
      size_t end = x.find(q, j + 1);
      if (end == std::string::npos || x.substr(j + 1, end - j - 1).find('<') != std::string::npos) return false;
      j = end + 1;
    }
    root_seen = true;
    if (x[j] == '/') {
      i = j + 2;
    } else {
      open.push_back(name);
      i = j + 1;
    }
  }
  return root_seen && open.empty();
}

}  // namespace

Result<XmlDocument> XmlDocument::load(std::string xml) {
  if (!well_formed(xml)) return Error{"The XML document is not well formed. (0xC00CE556)"};
  XmlDocument doc;
  doc.xml_ = std::move(xml);
  return doc;
}

Status show(const std::string& identity, Notification notification) {
  auto& d = desktop();
  size_t index;
  {
    std::lock_guard lock(d.mu);
    index = d.toasts.size();
  }
  if (auto s = record({{"op", "toast.show"}, {"identity", identity}, {"index", index}, {"xml", notification.document.xml()}}); !s)
    return s;
  std::lock_guard lock(d.mu);
  d.toasts.push_back({identity, std::move(notification.on_activated), std::move(notification.on_dismissed), nullptr});
  return {};
}

Status show_plain(Plain toast) {
  auto& d = desktop();
  size_t index;
  {
    std::lock_guard lock(d.mu);
    index = d.toasts.size();
  }
  if (auto s = record({{"op", "toast.show_plain"},
                       {"identity", toast.identity},
                       {"index", index},
                       {"title", toast.title},
                       {"text", toast.text},
                       {"long", toast.long_duration},
                       {"sound", toast.sound}});
      !s)
    return s;
  std::lock_guard lock(d.mu);
  d.toasts.push_back({toast.identity, nullptr, nullptr, std::move(toast.on_activated)});
  return {};
}

}  // namespace plat::toast
