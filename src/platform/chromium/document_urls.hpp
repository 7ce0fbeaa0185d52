// The URLs of the documents the browser made lately, by the unique id of
// their execution context. A document that the back/forward cache brings
// back comes back under the same unique id, and its first calls arrive
// before the browser says which URL its frame shows again: its URL is the
// one kept here. Bounded in count and in bytes, oldest first out; a
// document forgotten here is judged by its frame's last URL, which the
// permission check holds against the document's own origin.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace plat::chromium {

class DocumentUrls {
 public:
  static constexpr size_t kMaxDocuments = 512;
  static constexpr size_t kMaxBytes = size_t(8) << 20;

  // The document's URL, new or changed (a navigation within it).
  void set(const std::string& unique, const std::string& url);
  // Null when the document is not kept (never seen, or forgotten).
  const std::string* find(const std::string& unique) const;
  void clear();

 private:
  std::map<std::string, std::string> urls_;
  std::deque<std::string> order_;  // the unique ids in `urls_`, oldest first
  size_t bytes_ = 0;
};

}  // namespace plat::chromium
