/*
 * Turns GUID text into its binary value and back. Construction from text goes through parse, and
 * the constructors and the assignment end in update_texts, which rewrites both stored strings from
 * the value. The strings match the value only while it is changed through these members; writing
 * to the inherited Data fields directly does not refresh them.
 */
#include "vd_guid.h"

#include <cstring>
#include <cwchar>

namespace {

int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return 0;  // a non-digit in a digit position counts as 0
}

// Accepts 38 characters with braces or 36 without. Another length, or a brace or dash out of
// place, returns false with out untouched.
bool parse(const wchar_t* text, GUID& out) {
    const size_t n = wcslen(text);
    const wchar_t* body;
    if (n == 38) {
        if (text[0] != L'{' || text[37] != L'}') return false;
        body = text + 1;
    } else if (n == 36) {
        body = text;
    } else {
        return false;
    }
    if (body[8] != L'-' || body[13] != L'-' || body[18] != L'-' || body[23] != L'-') return false;
    unsigned char digits[32];
    int d = 0;
    for (int i = 0; i < 36; ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) digits[d++] = static_cast<unsigned char>(hex_value(body[i]));
    // Joins count digits, the highest first: 1, A, 2, F give 0x1A2F.
    auto take = [&](int from, int count) {
        unsigned long long v = 0;
        for (int i = 0; i < count; ++i) v = (v << 4) | digits[from + i];
        return v;
    };
    out.Data1 = static_cast<unsigned long>(take(0, 8));
    out.Data2 = static_cast<unsigned short>(take(8, 4));
    out.Data3 = static_cast<unsigned short>(take(12, 4));
    // Two digits per byte from digit 16 on: i = 3 takes digits 22 and 23.
    for (int i = 0; i < 8; ++i) out.Data4[i] = static_cast<unsigned char>(take(16 + 2 * i, 2));
    return true;
}

}  // namespace

VD_guid::VD_guid() : GUID{} { update_texts(); }
VD_guid::VD_guid(const GUID& value) : GUID(value) { update_texts(); }
VD_guid::VD_guid(const GUID* value) : GUID(value ? *value : GUID{}) { update_texts(); }
VD_guid::VD_guid(const VD_guid& other) : GUID(other) { update_texts(); }

// Null or malformed text leaves the all-zero GUID.
VD_guid::VD_guid(const wchar_t* text) : GUID{} {
    if (text) {
        GUID parsed{};
        if (parse(text, parsed)) static_cast<GUID&>(*this) = parsed;
    }
    update_texts();
}

VD_guid& VD_guid::operator=(const VD_guid& other) {
    static_cast<GUID&>(*this) = other;
    update_texts();
    return *this;
}

VD_guid::~VD_guid() = default;

bool VD_guid::operator==(const VD_guid& other) const { return *this == static_cast<const GUID&>(other); }
// The cast steps past the virtual table pointer, so just the 16 value bytes are compared and not
// the texts.
bool VD_guid::operator==(const GUID& other) const { return memcmp(static_cast<const GUID*>(this), &other, sizeof(GUID)) == 0; }
bool VD_guid::is_null() const { return *this == GUID{}; }

void VD_guid::update_texts() {
    static const char digits[] = "0123456789ABCDEF";
    char t[39];
    int p = 0;
    // Writes the lowest count hex digits of v with leading zeros: 0xAB with count 4 gives 00AB.
    auto put = [&](unsigned long long v, int count) {
        for (int i = count - 1; i >= 0; --i) t[p++] = digits[(v >> (4 * i)) & 15];
    };
    t[p++] = '{';
    put(Data1, 8);
    t[p++] = '-';
    put(Data2, 4);
    t[p++] = '-';
    put(Data3, 4);
    t[p++] = '-';
    put(Data4[0], 2);
    put(Data4[1], 2);
    t[p++] = '-';
    for (int i = 2; i < 8; ++i) put(Data4[i], 2);
    t[p++] = '}';
    t[p] = 0;
    for (int i = 0; i < 39; ++i) {
        ansi_[i] = t[i];
        text_[i] = static_cast<wchar_t>(static_cast<unsigned char>(t[i]));
    }
}
