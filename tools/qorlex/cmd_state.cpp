// state, path-state, rm-state, marker, container-status, device, driver: the encryption-state queries
// and the removable-device decision.
#include "folder_run.h"
#include "qorlex_cli.h"

#include <string>

namespace {

// Values the module never writes, to tell whether it wrote an out value at all.
constexpr DWORD k_unset_state = 0xFFFFFFFF;
constexpr GUID k_unset_key = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// Words for the number that state_answer::report prints beside them, so a value outside the list
// still shows: 7 comes out as "7 (unknown)".
const wchar_t* state_meaning(DWORD state) {
    switch (state) {
    case 0: return L"not encrypted";
    case 1: return L"encrypted by file encryption";
    case 2: return L"encrypted attachment";
    case 3: return L"encrypted self-extractor";
    case 4: return L"encrypted key store";
    case 5: return L"removable-media encryption";
    default: return L"unknown";
    }
}

// A separate numbering from state_meaning: 2 is an attachment there and a container with its image
// here, so the two tables can't be swapped.
const wchar_t* status_meaning(DWORD status) {
    switch (status) {
    case 0: return L"not protected";
    case 1: return L"to be encrypted";
    case 2: return L"container with its image";
    case 3: return L"container without its image";
    default: return L"unknown";
    }
}

// The out values of one state query, preset to what the module never writes, and their report.
class state_answer {
public:
    // Without a key, key_arg_ stays null; the query then receives a null key pointer and report
    // prints no key line.
    explicit state_answer(bool with_key) : key_arg_(with_key ? &key_ : nullptr) {}
    // Not copyable, because key_arg_ points into this same object; a copied pointer would still
    // lead to the key_ of the source.
    state_answer(const state_answer&) = delete;
    state_answer& operator=(const state_answer&) = delete;
    DWORD* state() { return &state_; }
    GUID* key() { return key_arg_; }  // null when the query asks for no key

    // Call it after the query has filled the out values. What gets printed depends on whether a
    // value differs from its preset, not on hr, so a state written along with a failure is still
    // shown. With hr 0 and state 1 the output is "result: 0x00000000", then "state: 1 (encrypted
    // by file encryption)", and the exit status is 0.
    int report(HRESULT hr) const {
        const int code = qorlex::finish_for_path(hr);
        if (state_ != k_unset_state)
            qorlex::print_value(L"state", std::to_wstring(state_) + L" (" + state_meaning(state_) + L")");
        // The null test comes first for queries made without a key; the comparison then drops a
        // key the module left at its preset.
        if (key_arg_ && !IsEqualGUID(key_, k_unset_key)) qorlex::print_value(L"key", qorlex::guid_text(key_));
        return code;
    }

    // One file of a folder run: its line "PATH: state N (meaning)[ key {GUID}]", or its failure.
    qorlex::folder_step step(const std::wstring& path, HRESULT hr) const {
        qorlex::folder_step out;
        out.result = hr;
        out.failed = FAILED(hr) || hr == 2 || state_ == k_unset_state;
        out.done = !out.failed;
        if (out.done) {
            out.line = path + L": state " + std::to_wstring(state_) + L" (" + state_meaning(state_) + L")";
            if (key_arg_ && !IsEqualGUID(key_, k_unset_key)) out.line += L" key " + qorlex::guid_text(key_);
        }
        return out;
    }

private:
    DWORD state_ = k_unset_state;
    GUID key_ = k_unset_key;
    GUID* key_arg_;
};

// The exit status of a yes/no question, and its answer in words when the module gave one.
int yes_no(HRESULT hr, const wchar_t* name, const wchar_t* yes, const wchar_t* no) {
    // S_OK means yes and exits 0, S_FALSE means no and exits 1. Another code prints the result
    // line alone, so a failure is never reported as "no".
    const int code = qorlex::finish(hr);
    if (hr == S_OK || hr == S_FALSE) qorlex::print_value(name, hr == S_OK ? yes : no);
    return code;
}

// Prints the message itself; callers return 2 on false, the same status fail gives, and no object
// has been created by then.
bool one_path(const qorlex::args& words, const wchar_t* command) {
    if (words.size() == 1) return true;
    qorlex::fail(std::wstring(command) + L": expected one path");
    return false;
}

class opened_file {
public:
    // Sharing read, write and delete lets the open succeed beside programs that already hold the
    // file for writing. OPEN_EXISTING means a mistyped path is an error and creates nothing.
    explicit opened_file(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    HANDLE get() const { return file_.get(); }
    bool valid() const { return file_.valid(); }

private:
    vd::unique_file file_;
};

// Reads the thread's last error, so callers come straight here after a failed open; another system
// call in between could replace the code.
int cannot_open(const std::wstring& path) {
    return qorlex::fail(L"cannot open " + path + L": error " + std::to_wstring(GetLastError()));
}

int do_state(const qorlex::args& given) {
    qorlex::args words = given;
    const bool by_handle = qorlex::take_option(words, L"--handle", nullptr);
    const bool no_key = qorlex::take_option(words, L"--no-key", nullptr);
    const bool recursive = qorlex::take_option(words, L"--recursive", nullptr);
    if (!one_path(words, L"state")) return 2;
    if (recursive && by_handle) return qorlex::fail(L"state: --recursive takes no --handle");
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        if (recursive)
            return qorlex::run_over_folder(words[0], [&](const std::wstring& path, const std::function<bool()>&) {
                state_answer answer(!no_key);
                return answer.step(path, automation.is_file_encrypted(path.c_str(), answer.state(), answer.key()));
            });
        state_answer answer(!no_key);
        HRESULT hr;
        if (by_handle) {
            opened_file file(words[0]);
            if (!file.valid()) return cannot_open(words[0]);
            hr = automation.is_file_encrypted_by_handle(file.get(), answer.state(), answer.key());
        } else {
            hr = automation.is_file_encrypted(words[0].c_str(), answer.state(), answer.key());
        }
        return answer.report(hr);
    });
}

// Like do_state, but with the path query only; --handle is not taken out here, so it counts as a
// second word and is refused.
int do_path_state(const qorlex::args& given) {
    qorlex::args words = given;
    const bool no_key = qorlex::take_option(words, L"--no-key", nullptr);
    if (!one_path(words, L"path-state")) return 2;
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        state_answer answer(!no_key);
        return answer.report(automation.is_path_encrypted(words[0].c_str(), answer.state(), answer.key()));
    });
}

int do_rm_state(const qorlex::args& words) {
    if (!one_path(words, L"rm-state")) return 2;
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        // This query has no key argument, so the answer is built without one and only the state
        // can be printed.
        state_answer answer(false);
        return answer.report(automation.is_path_in_rm_container(words[0].c_str(), answer.state()));
    });
}

// The exit status carries the answer for scripts: 0 for a marker, 1 for not a marker, 2 for a
// failure.
int do_marker(const qorlex::args& words) {
    if (!one_path(words, L"marker")) return 2;
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        return yes_no(automation.is_key_marker_file(words[0].c_str()), L"marker",
                      L"names a key or turns encryption off", L"no");
    });
}

int do_container_status(const qorlex::args& words) {
    if (words.size() != 2) return qorlex::fail(L"container-status: expected ROOT and device ID");
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        // Preset like the state of state_answer, so the status line appears only if the module
        // wrote a value.
        DWORD status = k_unset_state;
        const HRESULT hr = automation.get_removable_container_status(words[0].c_str(), words[1].c_str(), &status);
        // Uses finish rather than finish_for_path, so an answer of 2 gets no "does not exist"
        // line.
        const int code = qorlex::finish(hr);
        if (status != k_unset_state)
            qorlex::print_value(L"status", std::to_wstring(status) + L" (" + status_meaning(status) + L")");
        return code;
    });
}

int do_device(const qorlex::args& words) {
    if (words.size() != 1) return qorlex::fail(L"device: expected one device ID");
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        return yes_no(automation.is_device_protected_by_encryption(words[0].c_str()), L"device", L"to be encrypted",
                      L"not to be encrypted");
    });
}

int do_driver(const qorlex::args& given) {
    qorlex::args words = given;
    const bool by_handle = qorlex::take_option(words, L"--handle", nullptr);
    if (!one_path(words, L"driver")) return 2;
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        HRESULT hr;
        if (by_handle) {
            opened_file file(words[0]);
            if (!file.valid()) return cannot_open(words[0]);
            // Must stay inside the block, while file still holds the handle open.
            hr = automation.is_handle_encrypted(file.get());
        } else {
            hr = automation.is_encrypted_by_driver(words[0].c_str());
        }
        return yes_no(hr, L"driver", L"encrypted", L"not encrypted");
    });
}

const qorlex::command_registrar r1({L"state", L"PATH [--handle] [--no-key] [--recursive]", do_state});
const qorlex::command_registrar r2({L"path-state", L"PATH [--no-key]", do_path_state});
const qorlex::command_registrar r3({L"rm-state", L"PATH", do_rm_state});
const qorlex::command_registrar r4({L"marker", L"PATH", do_marker});
const qorlex::command_registrar r5({L"container-status", L"ROOT ID", do_container_status});
const qorlex::command_registrar r6({L"device", L"ID", do_device});
const qorlex::command_registrar r7({L"driver", L"PATH [--handle]", do_driver});

}  // namespace
