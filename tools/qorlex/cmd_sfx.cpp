// sfx: create_selfextractor, with the password from the console (not shown) or standard input. No
// password at all (an empty answer or no input) takes the user-guided route.
#include "vd_console.h"
#include "qorlex_cli.h"

namespace {

// Without the object, the message and then the result line of the failure.
int not_created(HRESULT hr) {
    qorlex::fail(L"cannot create HxAutomation");
    return qorlex::finish(hr);
}

int do_sfx(const qorlex::args& given) {
    qorlex::args words = given;
    const bool from_stdin = qorlex::take_option(words, L"--password-stdin", nullptr);
    if (words.size() != 2) return qorlex::fail(L"usage: qorlex sfx SOURCE FOLDER [--password-stdin]");

    vd::console::secret_text password;
    if (!from_stdin) vd::console::write_err(L"Password: ");
    const bool have = vd::console::read_line(password.text(), false) && !password.text().empty();

    return qorlex::with_automation(
        [&](HX_automation_ex5_i& automation) {
            vd::unique_bstr name;
            const HRESULT hr = automation.create_selfextractor(words[0].c_str(), words[1].c_str(),
                                                               have ? password.c_str() : nullptr, name.put());
            return qorlex::finish_with_text(hr, L"file", name);
        },
        not_created);
}

const qorlex::command_registrar r({L"sfx", L"SOURCE FOLDER [--password-stdin]", do_sfx});

}  // namespace
