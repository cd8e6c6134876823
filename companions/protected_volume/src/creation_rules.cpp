/*
 * Picks the key for a newly created file from two tables behind one mutex: announcements by name
 * slot and keyed scopes by session id. An announcement is used once: take_announcement removes it,
 * and decide looks there first. A keyed scope is only read by decide, so it covers many files
 * until end_keyed erases it or begin_keyed replaces it.
 */
#include "creation_rules.h"

namespace qvol {

namespace {

CreationDecision from_announcement(const std::optional<Guid>& key)
{
    CreationDecision decision;
    decision.kind = key ? CreationDecision::Kind::keyed : CreationDecision::Kind::plain;
    if (key)
        decision.key = *key;
    return decision;
}

} // namespace

bool CreationRules::announce(const std::string& slot, const std::optional<Guid>& key)
{
    std::lock_guard lock(mutex_);
    auto it = announcements_.find(slot);
    if (it != announcements_.end()) {
        it->second = key;
        return true;
    }
    // The limit concerns new slots only, since a known slot was overwritten above. With 4096
    // pending, another name is refused.
    if (announcements_.size() >= max_announcements)
        return false;
    announcements_.emplace(slot, key);
    return true;
}

void CreationRules::drop_announcement(const std::string& slot)
{
    std::lock_guard lock(mutex_);
    announcements_.erase(slot);
}

CreationDecision CreationRules::take_announcement(const std::string& slot)
{
    std::lock_guard lock(mutex_);
    auto it = announcements_.find(slot);
    // The default decision is no_rule, which differs from an announced plain: decide goes on to
    // the keyed scopes only for no_rule.
    if (it == announcements_.end())
        return {};
    const CreationDecision decision = from_announcement(it->second);
    announcements_.erase(it);
    return decision;
}

void CreationRules::begin_keyed(std::uint64_t session, KeyedScope scope, const Guid& key)
{
    std::lock_guard lock(mutex_);
    keyed_[session] = Keyed{std::move(scope), key};
}

void CreationRules::end_keyed(std::uint64_t session)
{
    std::lock_guard lock(mutex_);
    keyed_.erase(session);
}

CreationDecision CreationRules::decide(const std::string& folder_backing, const std::string& slot)
{
    // This call locks the mutex itself, so the lock below must come after it; the mutex is not
    // recursive.
    CreationDecision decision = take_announcement(slot);
    if (decision.kind != CreationDecision::Kind::no_rule)
        return decision;
    std::lock_guard lock(mutex_);
    // The map runs in ascending session id, so the lowest id wins when several scopes cover the
    // file.
    for (const auto& [session, keyed] : keyed_) {
        const std::string& wanted = keyed.scope.folder ? folder_backing : slot;
        if (keyed.scope.target == wanted) {
            decision.kind = CreationDecision::Kind::keyed;
            decision.key = keyed.key;
            return decision;
        }
    }
    return decision;
}

std::size_t CreationRules::pending_announcements() const
{
    std::lock_guard lock(mutex_);
    return announcements_.size();
}

} // namespace qvol
