// Name rules of the volume: the view markers a name may end with, and the
// case-insensitive comparison of names.
#pragma once

#include <string>
#include <string_view>

namespace qvol {

// What a trailing marker character asks for.
enum class View {
    normal,    // no marker: the file as its key rules make it (plain text for a reader with the key)
    raw,       // U+ECF0: the file's bytes as stored, with its key record in front when encrypted
    plain,     // U+ECF1: plain text; files created through it are plain
    encrypted, // U+ECF7: the ciphertext as stored, readable without the key
};

// UTF-8 forms of the marker characters.
inline constexpr std::string_view raw_marker = "\xEE\xB3\xB0";       // U+ECF0
inline constexpr std::string_view plain_marker = "\xEE\xB3\xB1";     // U+ECF1
inline constexpr std::string_view encrypted_marker = "\xEE\xB3\xB7"; // U+ECF7

// The view a name component selects, and the component without its marker.
struct Marked {
    std::string_view name;
    View view = View::normal;
};

// Strips one trailing marker character.
Marked strip_marker(std::string_view component);

bool ends_with_marker(std::string_view component);

// Upper-cases every code point (simple mapping); bytes that are not valid UTF-8
// are kept as they are. Two names match when their folded forms are equal.
std::string fold_case(std::string_view name);

bool names_match(std::string_view a, std::string_view b);

const char* view_name(View view);

} // namespace qvol
