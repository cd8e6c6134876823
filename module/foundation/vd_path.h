#pragma once
// A file-system path with queries and name operations. No operation throws on a file-system failure.
#include "vd_string.h"

class VD_path : public VD_string {
public:
    VD_path() = default;
    VD_path(const VD_string& text) : VD_string(text) {}
    VD_path(const VD_path& other) = default;
    VD_path(VD_path&& other) noexcept = default;
    VD_path(const wchar_t* text) : VD_string(text) {}
    explicit VD_path(HMODULE module);
    VD_path& operator=(const VD_path& other) = default;
    VD_path& operator=(VD_path&& other) noexcept = default;
    VD_path& operator=(const wchar_t* text) { VD_string::operator=(text); return *this; }
    ~VD_path() override = default;

    bool exists() const;
    bool is_not_empty() const { return length() > 0; }
    bool is_file() const;

    VD_path get_file_name() const;
    VD_path get_extension() const;
    VD_path get_base_name() const;
    VD_path get_parent() const;

    VD_path& append_component(const wchar_t* tail);
};
