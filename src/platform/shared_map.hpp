#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace ovt::platform {

// A hash map with text keys behind its own reader-writer lock. Copies share
// the map; each call holds the lock only while `fn` runs.
template <class V>
class SharedMap {
public:
    using Map = std::unordered_map<std::string, V>;

    SharedMap() : inner_(std::make_shared<Inner>()) {}

    template <class F>
    decltype(auto) read(F&& fn) const {
        std::shared_lock lock(inner_->mutex);
        return std::forward<F>(fn)(std::as_const(inner_->map));
    }

    template <class F>
    decltype(auto) write(F&& fn) const {
        std::unique_lock lock(inner_->mutex);
        return std::forward<F>(fn)(inner_->map);
    }

    bool shares_with(const SharedMap& other) const { return inner_ == other.inner_; }

private:
    struct Inner {
        mutable std::shared_mutex mutex;
        Map map;
    };
    std::shared_ptr<Inner> inner_;
};

}  // namespace ovt::platform
