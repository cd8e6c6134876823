#pragma once
// The system's wide string: null or a text; ANSI conversions, Base64, string resources. Every buffer it
// owns is zeroed before release, because key material travels through it.
#include "vd_secret.h"
#include "vd_win.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class VD_types {};

class VD_string : public VD_types {
public:
    enum { encoding_base64 = 0 };
    enum { kind_resource = 0, kind_decimal = 1 };

    VD_string();
    VD_string(const VD_string& other);
    VD_string(VD_string&& other) noexcept;
    explicit VD_string(const VD_string* other);
    VD_string(const wchar_t* text);
    VD_string(const wchar_t* text, size_t count);
    VD_string(const char* ansi);
    VD_string(const char* ansi, size_t count);
    VD_string(const void* bytes, size_t byte_count, int encoding);
    VD_string(unsigned long long number, int kind);
    virtual ~VD_string();

    virtual bool operator!=(const VD_string& other) const;

    VD_string& operator=(const VD_string& other);
    VD_string& operator=(VD_string&& other) noexcept;
    VD_string& operator=(const wchar_t* text);

    const wchar_t* get_string() const { return text_; }
    const char* get_ansi_string();
    size_t length() const;
    bool is_empty() const { return length() == 0; }
    bool is_not_empty() const { return length() > 0; }
    bool is_null() const { return text_ == nullptr; }

    bool operator==(const VD_string& other) const;
    bool operator==(const wchar_t* other) const;
    bool equals_no_case(const VD_string& other) const;
    bool equals_no_case(const wchar_t* other) const;
    bool ends_with_no_case(const VD_string& suffix) const;

    VD_string operator+(const char* ansi) const;
    VD_string operator+(const wchar_t* text) const;
    VD_string operator+=(const VD_string& other);
    VD_string operator+=(const char* ansi);
    VD_string operator+=(const wchar_t* text);
    VD_string& append(const wchar_t* text);
    VD_string& append(const wchar_t* text, size_t count);

    void truncate_right(size_t count);
    bool mid(size_t start, VD_string& out) const;
    bool mid(size_t start, size_t count, VD_string& out) const;

    // Base64 (encoding 0). The caller releases *bytes with VD_string::free_bytes.
    bool decode(unsigned char** bytes, size_t* byte_count, int encoding) const;
    static void free_bytes(unsigned char* bytes, size_t byte_count);

    BSTR to_bstr() const;
    // Heap copy of the text (NUL included), released by the caller with delete[].
    wchar_t* duplicate() const;

    // Zeroes and frees a wide buffer owned by the caller.
    static void wipe_and_free(wchar_t* buffer);

protected:
    // Takes ownership of a new[]-allocated buffer.
    void adopt(wchar_t* buffer);

private:
    void release_text();
    void release_ansi();
    void assign(const wchar_t* text, size_t count);

    wchar_t* text_ = nullptr;
    char* ansi_ = nullptr;
};

class VD_stringf : public VD_string {
public:
    VD_stringf(const char* format, ...);
    VD_stringf(const wchar_t* format, ...);
    ~VD_stringf() override;

    // The same expansion from an argument list, for wrappers that take "...".
    static VD_string format_v(const wchar_t* format, va_list args);
    static VD_string format_v(const char* format, va_list args);

private:
    VD_stringf() = default;
};

namespace vd {
// Wide and narrow printf with the Windows runtime conventions (%s wide in a wide format). Returns the
// number of characters written, or -1 when the text did not fit (buffer then holds a truncated text).
int format_wide(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
int format_narrow(char* buffer, size_t count, const char* format, va_list args);
}  // namespace vd
