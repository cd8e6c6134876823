// Which extended attributes of backing files the volume shows and passes on.
#pragma once

#include <string_view>

namespace qvol {

class AttributePolicy {
public:
    // Names a caller of the volume may read, set, remove and list: the user namespace
    // except the volume's own records.
    static bool visible(std::string_view name);

    // Names copied as a file's special information: visible ones except the DOS
    // attributes, which belong to whoever copies the file.
    static bool special_information(std::string_view name);

    // Copies the special information of one backing file onto another; 0 or -errno.
    static int copy_special_information(const char* from, const char* to);
};

} // namespace qvol
