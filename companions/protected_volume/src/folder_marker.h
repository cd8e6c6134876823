// The key a folder's ".hxkey" file names. The file holds lines "Name:Value" ending in
// CR LF and ends with the byte 0x1A; "KeyUid" names the key, "NoEncryption:1" marks a
// folder that stays plain.
#pragma once

#include "content_io.h"
#include "guid.h"
#include "path_resolver.h"

#include <optional>
#include <string>
#include <string_view>

namespace qvol {

class FolderMarker {
public:
    static constexpr std::string_view file_name = ".hxkey";
    static constexpr std::size_t max_size = 4096;

    // The value of entry `name` (ASCII case ignored), nullopt when missing or malformed.
    static std::optional<std::string> value(std::string_view text, std::string_view name);

    // The key id the marker text names; nullopt when it names none.
    static std::optional<Guid> key_of(std::string_view text);

    // Reads the marker file of a backing folder (through the normal view, so an
    // encrypted marker is readable only with its key). nullopt: no usable marker.
    static std::optional<Guid> folder_key(const PathResolver& paths, ContentIo& content,
                                          const std::string& folder_backing);
};

} // namespace qvol
