// encrypt, decrypt: in-place encryption under a key id, and decryption.
#include "qorlex_cli.h"

namespace {

// Without the object these commands say so and give no result line.
int not_created(HRESULT) { return qorlex::fail(L"cannot create HxAutomation"); }

// Options are taken out of a copy first, so they may stand before or after the path, and exactly
// one word must remain. For `a.txt --key` take_option finds no value, returns false and leaves
// both words, so the count is 2 and the usage text answers.
int do_encrypt(const qorlex::args& given) {
    qorlex::args words = given;
    std::wstring key_text;
    const bool has_key = qorlex::take_option(words, L"--key", &key_text);
    const bool wipe = qorlex::take_option(words, L"--wipe", nullptr);
    if (words.size() != 1) return qorlex::fail(L"usage: qorlex encrypt PATH [--key GUID] [--wipe]");
    GUID key{};
    if (has_key && !qorlex::parse_guid(key_text, key)) return qorlex::fail(L"not a key id: " + key_text);
    return qorlex::with_automation(
        [&](HX_automation_ex5_i& automation) {
            // The module gets a null key pointer when no --key was given. Capturing locals by
            // reference holds because with_automation runs the body before it returns.
            const GUID* key_arg = has_key ? &key : nullptr;
            return qorlex::finish_for_path(wipe ? automation.encrypt_file_with_wiping(words[0].c_str(), key_arg)
                                                : automation.encrypt_file(words[0].c_str(), key_arg));
        },
        not_created);
}

// Takes no options, so an extra word such as --wipe makes the count 2 and gives the usage text.
int do_decrypt(const qorlex::args& words) {
    if (words.size() != 1) return qorlex::fail(L"usage: qorlex decrypt PATH");
    return qorlex::with_automation(
        [&](HX_automation_ex5_i& automation) { return qorlex::finish_for_path(automation.decrypt_file(words[0].c_str())); },
        not_created);
}

const qorlex::command_registrar r1({L"encrypt", L"PATH [--key GUID] [--wipe]", do_encrypt});
const qorlex::command_registrar r2({L"decrypt", L"PATH", do_decrypt});

}  // namespace
