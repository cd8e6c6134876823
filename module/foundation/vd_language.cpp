#include "vd_language.h"

#include "vd_handle.h"
#include "vd_module.h"
#include "vd_path.h"
#include "vd_resource_cache.h"
#include "vd_string.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr wchar_t k_volatile_key[] = L"Software\\Vandrel International\\General\\Language\\Volatile";
constexpr wchar_t k_language_key[] = L"Software\\Vandrel International\\General\\Language";
constexpr DWORD k_ui_language_skipped = 0x0578;
constexpr DWORD k_us_english = 0x0409;

// A REG_DWORD under HKEY_CURRENT_USER; 0 when the key or value is missing or has another type.
DWORD read_user_dword(const wchar_t* key_path, const wchar_t* value) {
    vd::unique_hkey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
        return 0;
    return (type == REG_DWORD && size == sizeof data) ? data : 0;
}

// One string table entry: its units and their count.
struct entry_text {
    const wchar_t* units = nullptr;
    size_t count = 0;
};

// The languages in which a module holds one string table block, in the order the module lists them.
std::vector<WORD> block_languages(HMODULE module, LPCWSTR block) {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(
        module, RT_STRING, block,
        [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) -> BOOL {
            reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

// Entry id % 16 of the block in exactly the given language; empty when the entry is missing or has
// length 0. Every length is checked against the size of the resource.
entry_text find_entry(HMODULE module, UINT id, WORD language) {
    HRSRC info = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (!info) return {};
    HGLOBAL loaded = LoadResource(module, info);
    const DWORD bytes = SizeofResource(module, info);
    const auto* p = static_cast<const WORD*>(loaded ? LockResource(loaded) : nullptr);
    if (!p) return {};
    const size_t units = bytes / sizeof(WORD);
    size_t at = 0;
    for (UINT index = 0; index < 16; ++index) {
        if (at >= units) return {};
        const size_t length = p[at++];
        if (length > units - at) return {};
        if (index == (id & 15)) {
            if (length == 0) return {};
            return {reinterpret_cast<const wchar_t*>(p + at), length};
        }
        at += length;
    }
    return {};
}

// The first language of the list that the module holds the string in; with first_listed, the module's
// first language for the block when none of them has it. FindResourceExW may fall back to another
// language by itself, so only languages the module lists are asked for.
entry_text find_in_module(HMODULE module, UINT id, const WORD* languages, size_t count, bool first_listed) {
    const std::vector<WORD> held = block_languages(module, MAKEINTRESOURCEW((id >> 4) + 1));
    if (held.empty()) return {};
    for (size_t i = 0; i < count; ++i)
        if (std::find(held.begin(), held.end(), languages[i]) != held.end())
            if (entry_text e = find_entry(module, id, languages[i]); e.units) return e;
    return first_listed ? find_entry(module, id, held.front()) : entry_text{};
}

wchar_t* copy_entry(const entry_text& entry) {
    auto* out = new wchar_t[entry.count + 1];
    memcpy(out, entry.units, entry.count * sizeof(wchar_t));
    out[entry.count] = 0;
    return out;
}

// "folder\base_XXXX.dll" for a file "folder\base.dll".
VD_path language_variant(const VD_path& file, DWORD language) {
    VD_path variant = file.get_parent();
    variant.append_component(VD_stringf(L"%s_%04X.dll", file.get_base_name().get_string(), language).get_string());
    return variant;
}

// The string from the file's language variants, then from the file itself with the fallback chain.
// module is the file's handle when the caller already has it (the module itself), else null.
wchar_t* look_in(const VD_path& file, HMODULE module, UINT id) {
    VD_resource_cache& cache = VD_resource_cache::instance();
    const DWORD language = get_language_id();
    const DWORD primary = language & 0x3FF;
    const WORD exact = static_cast<WORD>(language);
    const WORD neutral = static_cast<WORD>(primary);
    if (HMODULE m = cache.get_module(language_variant(file, language)))
        if (entry_text e = find_in_module(m, id, &exact, 1, false); e.units) return copy_entry(e);
    if (HMODULE m = cache.get_module(language_variant(file, primary)))
        if (entry_text e = find_in_module(m, id, &neutral, 1, false); e.units) return copy_entry(e);
    if (!module) module = cache.get_module(file);
    if (!module) return nullptr;
    WORD chain[5];
    vd::language_fallback_chain(language, chain);
    if (entry_text e = find_in_module(module, id, chain, 5, true); e.units) return copy_entry(e);
    return nullptr;
}

}  // namespace

namespace vd {

DWORD pick_language(const language_sources& s) {
    if (s.forced) return s.forced;
    if (s.preferred) return s.preferred;
    if (s.ui && s.ui != k_ui_language_skipped) return s.ui;
    if (s.user) return s.user;
    if (s.system) return s.system;
    return k_us_english;
}

void language_fallback_chain(DWORD language, WORD (&chain)[5]) {
    const WORD primary = static_cast<WORD>(language & 0x3FF);
    chain[0] = static_cast<WORD>(language);
    chain[1] = primary;
    chain[2] = static_cast<WORD>(primary | 0x400);
    chain[3] = static_cast<WORD>(k_us_english);
    chain[4] = 0x0009;
}

}  // namespace vd

DWORD get_language_id() {
    vd::language_sources s{};
    s.forced = read_user_dword(k_volatile_key, L"ForcedLanguage");
    s.preferred = read_user_dword(k_language_key, L"PreferredLanguage");
    s.ui = GetUserDefaultUILanguage();
    s.user = GetUserDefaultLangID();
    s.system = GetSystemDefaultLangID();
    return vd::pick_language(s);
}

wchar_t* load_string(UINT id) {
    const VD_path self(get_module_instance());
    if (self.is_empty()) return nullptr;
    const VD_path folder = self.get_parent();
    if (id >= 20000 && id < 25000) {
        VD_path oem = folder;
        oem.append_component(L"oem.dll");
        if (wchar_t* text = look_in(oem, nullptr, id)) return text;
    }
    VD_path resources = folder;
    resources.append_component(L"QorResource.dll");
    if (wchar_t* text = look_in(resources, nullptr, id)) return text;
    // The module itself is already loaded; loading it again through the cache would pin it in memory.
    return look_in(self, get_module_instance(), id);
}
