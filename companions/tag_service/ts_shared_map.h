#pragma once
// What the service learns once per process and asks often (a volume's facts, a store folder's listing),
// keyed by a name and shared by every thread. It forgets everything once it holds `most` keys: a
// process meets a handful of volumes and store folders, and a bound keeps a long-running one small.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ts {

template <typename Value, size_t most>
class shared_map {
public:
    // Calls `use` with the value kept for the key, under the map's lock; false when there is none.
    template <typename F>
    bool with(const std::wstring& key, F&& use) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto at = values_.find(key);
        if (at == values_.end()) return false;
        use(at->second);
        return true;
    }
    std::optional<Value> find(const std::wstring& key) {
        std::optional<Value> out;
        with(key, [&](const Value& value) { out = value; });
        return out;
    }
    void keep(const std::wstring& key, Value value) {
        std::lock_guard<std::mutex> hold(lock_);
        if (values_.size() >= most) values_.clear();
        values_[key] = std::move(value);
    }

private:
    std::mutex lock_;
    std::map<std::wstring, Value> values_;
};

}  // namespace ts
