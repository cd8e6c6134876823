/*
 * Splits view markers off names and compares names without regard to case. fold_case walks a name
 * one code point at a time: decode_utf8 reads it, fold_code_point upper-cases it and append_utf8
 * writes it back. The only shared state is the locale object, created on first use and kept for
 * the life of the process.
 */
#include "names.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qvol {

namespace {

std::string_view marker_text(View view)
{
    switch (view) {
    case View::raw:
        return raw_marker;
    case View::plain:
        return plain_marker;
    case View::encrypted:
        return encrypted_marker;
    case View::normal:
        break;
    }
    return {};
}

// One locale object for the whole process; towupper_l with it is thread-safe.
locale_t utf8_locale()
{
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

char32_t fold_code_point(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    const locale_t locale = utf8_locale();
    // Without the locale just ASCII letters are folded, and other letters match only in the same
    // case.
    if (locale == static_cast<locale_t>(0))
        return cp;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), locale));
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut off at the end of the name is not read past it.
    if (i + length > text.size())
        return 0;
    // Each following byte adds six bits: EE B3 B0 starts as 0xE, becomes 0x3B3 and ends as 0xECF0.
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // Indexed by length, this is the smallest value that needs so many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused as an overlong form; surrogates and values above 0x10FFFF are
    // refused as well.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

Marked strip_marker(std::string_view component)
{
    for (View view : {View::raw, View::plain, View::encrypted}) {
        const std::string_view marker = marker_text(view);
        // A component that is nothing but a marker stays whole with the normal view, so stripping
        // never leaves an empty name. The returned name points into the component's storage and
        // must not outlive it.
        if (component.size() > marker.size() && component.ends_with(marker))
            return {component.substr(0, component.size() - marker.size()), view};
    }
    return {component, View::normal};
}

bool ends_with_marker(std::string_view component)
{
    return component.ends_with(raw_marker) || component.ends_with(plain_marker) ||
           component.ends_with(encrypted_marker);
}

std::string fold_case(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t length = decode_utf8(name, i, cp);
        if (length == 0) {
            // An invalid byte is copied and stepped over alone, so the loop always advances and
            // decoding resumes at the next byte.
            out.push_back(name[i]);
            ++i;
            continue;
        }
        append_utf8(out, fold_code_point(cp));
        i += length;
    }
    return out;
}

bool names_match(std::string_view a, std::string_view b)
{
    return a == b || fold_case(a) == fold_case(b);
}

const char* view_name(View view)
{
    switch (view) {
    case View::raw:
        return "raw";
    case View::plain:
        return "plain";
    case View::encrypted:
        return "encrypted";
    case View::normal:
        break;
    }
    return "normal";
}

} // namespace qvol
