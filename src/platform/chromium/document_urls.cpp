/*
 * Maps each unique id to its URL, with a deque holding first-set order and a running byte count of
 * ids plus URLs; every set evicts the oldest entries until both the count and byte limits hold.
 */
#include "platform/chromium/document_urls.hpp"

namespace plat::chromium {

void DocumentUrls::set(const std::string& unique, const std::string& url) {
  auto [it, added] = urls_.try_emplace(unique);
  if (added) {
    order_.push_back(unique);
    bytes_ += unique.size();
  }
  // A changed URL keeps its original place in the order; only the size difference moves the byte
  // count.
  bytes_ = bytes_ - it->second.size() + url.size();
  it->second = url;
  while (!order_.empty() && (urls_.size() > kMaxDocuments || bytes_ > kMaxBytes)) {
    auto old = urls_.find(order_.front());
    bytes_ -= old->first.size() + old->second.size();
    urls_.erase(old);
    order_.pop_front();
  }
}

const std::string* DocumentUrls::find(const std::string& unique) const {
  auto it = urls_.find(unique);
  return it == urls_.end() ? nullptr : &it->second;
}

void DocumentUrls::clear() {
  urls_.clear();
  order_.clear();
  bytes_ = 0;
}

}  // namespace plat::chromium
