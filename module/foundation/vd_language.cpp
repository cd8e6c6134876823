#include "vd_language.h"

#include "vd_module.h"
#include "vd_string.h"

// Simple form: the string table of the module itself. The language selection completes this.
wchar_t* load_string(UINT id) {
    const wchar_t* text = nullptr;
    int n = LoadStringW(get_module_instance(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text) return nullptr;
    auto* copy = new wchar_t[static_cast<size_t>(n) + 1];
    memcpy(copy, text, static_cast<size_t>(n) * sizeof(wchar_t));
    copy[n] = 0;
    return copy;
}
