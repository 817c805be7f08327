#pragma once
// Host-side objects named by handles (rid) that the document holds.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace meridot {

class Resource {
 public:
  virtual ~Resource() = default;
};

inline Error invalid_rid(std::uint32_t rid) {
  return fail("The resource id " + std::to_string(rid) + " is invalid.");
}

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> r) {
    std::lock_guard lock(mu_);
    std::uint32_t rid = next_++;
    items_.emplace(rid, std::move(r));
    return rid;
  }

  // The object under rid when it is of kind T.
  template <class T>
  Result<std::shared_ptr<T>> get(std::uint32_t rid) const {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) return invalid_rid(rid);
    auto typed = std::dynamic_pointer_cast<T>(it->second);
    if (!typed) return invalid_rid(rid);
    return typed;
  }

  // Removes and gives the object under rid when it is of kind T.
  template <class T>
  Result<std::shared_ptr<T>> take(std::uint32_t rid) {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) return invalid_rid(rid);
    auto typed = std::dynamic_pointer_cast<T>(it->second);
    if (!typed) return invalid_rid(rid);
    items_.erase(it);
    return typed;
  }

  Result<void> close(std::uint32_t rid) {
    std::lock_guard lock(mu_);
    if (items_.erase(rid) == 0) return invalid_rid(rid);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
  std::uint32_t next_ = 1;
};

}  // namespace meridot
