/*
 * Decides by name which extended attributes are shown or copied, and copies the permitted ones.
 * The copy test builds on visible, so a change there alters both.
 */
#include "attributes.h"

#include <cerrno>
#include <string>
#include <sys/xattr.h>
#include <vector>

namespace qvol {

namespace {

constexpr std::string_view user_prefix = "user.";
constexpr std::string_view own_prefix = "user.qorlex.";
constexpr std::string_view dos_attributes = "user.DOSATTRIB";

} // namespace

bool AttributePolicy::visible(std::string_view name)
{
    return name.starts_with(user_prefix) && !name.starts_with(own_prefix);
}

bool AttributePolicy::special_information(std::string_view name)
{
    return visible(name) && name != dos_attributes;
}

int AttributePolicy::copy_special_information(const char* from, const char* to)
{
    // Called without a buffer, it returns the size needed for the names.
    const ssize_t list_size = llistxattr(from, nullptr, 0);
    if (list_size < 0)
        return -errno;
    std::vector<char> names(static_cast<std::size_t>(list_size));
    const ssize_t got = llistxattr(from, names.data(), names.size());
    if (got < 0)
        return -errno;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        // Names follow each other, each ended by a zero byte: user.a takes 7 bytes, so the next
        // starts 7 further on.
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (!special_information(name))
            continue;
        std::vector<char> value(65536);
        const ssize_t size = lgetxattr(from, name.c_str(), value.data(), value.size());
        if (size < 0)
            return -errno;
        // Flags of 0 create or replace the attribute. Those copied before a failure stay on the
        // target.
        if (lsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
            return -errno;
    }
    return 0;
}

} // namespace qvol
