#pragma once
// Paths the user confirmed in a dialog; the file service admits them for the rest of the run.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace meridot {

class PickedPaths {
 public:
  void add(std::string path) {
    std::lock_guard lock(mu_);
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(std::move(path));
  }
  bool contains(const std::string& path) const {
    std::lock_guard lock(mu_);
    return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

}  // namespace meridot
