// encrypt, decrypt: in-place encryption under a key id, and decryption.
#include "folder_run.h"
#include "qorlex_cli.h"

namespace {

// Without the object these commands say so and give no result line.
int not_created(HRESULT) { return qorlex::fail(L"cannot create HxAutomation"); }

// An in-place change of one file of a folder run: done when another file has taken its place.
qorlex::folder_step in_place(HRESULT hr, const std::function<bool()>& changed) {
    qorlex::folder_step step;
    step.result = hr;
    step.failed = hr != S_OK;
    step.done = !step.failed && changed();
    return step;
}

int do_encrypt(const qorlex::args& given) {
    qorlex::args words = given;
    std::wstring key_text;
    const bool has_key = qorlex::take_option(words, L"--key", &key_text);
    const bool wipe = qorlex::take_option(words, L"--wipe", nullptr);
    const bool recursive = qorlex::take_option(words, L"--recursive", nullptr);
    if (words.size() != 1) return qorlex::fail(L"usage: qorlex encrypt PATH [--key GUID] [--wipe] [--recursive]");
    GUID key{};
    if (has_key && !qorlex::parse_guid(key_text, key)) return qorlex::fail(L"not a key id: " + key_text);
    return qorlex::with_automation(
        [&](HX_automation_ex5_i& automation) {
            const GUID* key_arg = has_key ? &key : nullptr;
            const auto encrypt = [&](const std::wstring& path) {
                return wipe ? automation.encrypt_file_with_wiping(path.c_str(), key_arg)
                            : automation.encrypt_file(path.c_str(), key_arg);
            };
            if (recursive)
                return qorlex::run_over_folder(words[0], [&](const std::wstring& path, const std::function<bool()>& changed) {
                    return in_place(encrypt(path), changed);
                });
            return qorlex::finish_for_path(encrypt(words[0]));
        },
        not_created);
}

int do_decrypt(const qorlex::args& given) {
    qorlex::args words = given;
    const bool recursive = qorlex::take_option(words, L"--recursive", nullptr);
    if (words.size() != 1) return qorlex::fail(L"usage: qorlex decrypt PATH [--recursive]");
    return qorlex::with_automation(
        [&](HX_automation_ex5_i& automation) {
            if (recursive)
                return qorlex::run_over_folder(words[0], [&](const std::wstring& path, const std::function<bool()>& changed) {
                    return in_place(automation.decrypt_file(path.c_str()), changed);
                });
            return qorlex::finish_for_path(automation.decrypt_file(words[0].c_str()));
        },
        not_created);
}

const qorlex::command_registrar r1({L"encrypt", L"PATH [--key GUID] [--wipe] [--recursive]", do_encrypt});
const qorlex::command_registrar r2({L"decrypt", L"PATH [--recursive]", do_decrypt});

}  // namespace
