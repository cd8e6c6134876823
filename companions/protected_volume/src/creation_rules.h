// What key a file gets when it is created: names announced before their creation,
// and keyed creation in a folder that lasts until its session ends it.
#pragma once

#include "guid.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qvol {

struct CreationDecision {
    enum class Kind { no_rule, plain, keyed };
    Kind kind = Kind::no_rule;
    Guid key;
};

// Where a keyed creation applies: every file created directly in a folder, or one name.
struct KeyedScope {
    bool folder = false;
    std::string target; // folder backing path, or a name slot (ResolvedPath::slot)
};

class CreationRules {
public:
    static constexpr std::size_t max_announcements = 4096;

    // Announces the key (or, without one, plain) for the next creation of `slot`.
    // False when too many announcements are pending.
    bool announce(const std::string& slot, const std::optional<Guid>& key);
    void drop_announcement(const std::string& slot);
    // Takes (and removes) the announcement of `slot`.
    CreationDecision take_announcement(const std::string& slot);

    // One keyed creation per session; a new one replaces the session's previous one.
    void begin_keyed(std::uint64_t session, KeyedScope scope, const Guid& key);
    void end_keyed(std::uint64_t session);

    // The key of a new file named `slot` in `folder_backing`: its announcement first
    // (consumed), then any keyed creation covering it.
    CreationDecision decide(const std::string& folder_backing, const std::string& slot);

    std::size_t pending_announcements() const;

private:
    struct Keyed {
        KeyedScope scope;
        Guid key;
    };

    mutable std::mutex mutex_;
    std::map<std::string, std::optional<Guid>> announcements_;
    std::map<std::uint64_t, Keyed> keyed_;
};

} // namespace qvol
