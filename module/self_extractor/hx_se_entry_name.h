#pragma once
// Entry names of an archive as a place to write to. A name comes from the archive, so it is accepted
// only when it can name nothing but a file or folder below the destination: one leading backslash (the
// writer's form, relative to the scan base) is allowed; drives, streams, UNC and device names, "." and
// "..", empty components, characters Windows does not keep in names, control characters and the driver's
// view markers (U+ECF0 to U+ECF7) are refused.
#include <string>
#include <vector>

namespace hx_se {

struct entry_name {
    std::vector<std::wstring> components;  // filled when accepted
    const wchar_t* refusal = nullptr;      // why a name was refused
};

// True and the components when the name is safe to place below a destination folder.
bool parse_entry_name(const std::wstring& name, entry_name& out);

// The destination joined with the components; empty when the result would not lie inside destination
// (checked again on the full path form, so that no Windows name rule can lead out of it).
std::wstring place_entry(const std::wstring& destination, const entry_name& name);

}  // namespace hx_se
