/*
 * Builds a self-extractor on a thread of its own. get_instance walks the source, prepares salt,
 * checksum and cipher, and assembles the encryptor; start launches the thread that executes run.
 * There the target receives the stub, then the encrypted records, and last the info block that
 * says where the records begin and end. The stub path is shared by the whole process under a lock
 * and has to be set before run reads it. The outcome is kept in stopped_ and failed_, and
 * finished_ signals the end.
 */
#include "hx_se_encrypt_task.h"

#include "hx_se_tags.h"
#include "qor_dlp.h"
#include "vd_lock.h"
#include "vd_trace.h"

namespace {

// The stub path is written by the action before a build and read by the build's task thread.
vd::srw_lock g_stub_lock;
// Hands out a reference to the shared path, so callers must hold g_stub_lock for as long as they
// use it.
VD_path& stub_path() {
    static VD_path path;
    return path;
}

// Totals and merged tags of a source, from a scan of its own.
struct source_totals {
    uint64_t bytes = 0;
    // True once a file has delivered tags; until then the contents of tags are not used.
    bool tagged = false;
    QOR_dlp_tags tags;
};

// The one walk of the source: every entry it finds is recorded for the encryptor, which archives those.
std::unique_ptr<HX_se_scan_record> scan_source(const VD_path& source, const VD_path& target, QOR_dlp& dlp,
                                               source_totals& totals, HX_se_build_timing& timing) {
    static constexpr wchar_t name[] = L"HX_se_encrypt_task::get_instance";
    HX_se_timed timed(&timing, HX_se_build_timing::scan);
    HX_se_file_scan scan(source, dlp, target, &timing);
    auto record = std::make_unique<HX_se_scan_record>(scan.get_base_path());
    HX_se_file_scan::file_info entry;
    while (!scan.is_empty() && scan.next(entry, dlp)) {
        record->add(entry);
        // Counted before the tag checks, because files without tags belong to the total as well.
        totals.bytes += entry.get_size();
        if (entry.get_tag_length() == 0) continue;  // the scan already asked: no tags
        const wchar_t* path = entry.get_path().get_string();
        // The first file that delivers tags fills the totals directly and later ones are merged
        // into them. With A untagged and B and C tagged, B's tags are taken over and C's merged.
        // If reading B fails, tagged stays false and C is treated as the first.
        if (!totals.tagged) {
            if (hx_se::get_tags(dlp, path, totals.tags) == S_OK && totals.tags.size()) totals.tagged = true;
            continue;
        }
        QOR_dlp_tags own;
        if (hx_se::get_tags(dlp, path, own) != S_OK || own.size() == 0) continue;
        const HRESULT hr = hx_se::merge_tags(dlp, own, totals.tags);
        if (hr != S_OK)
            VD_trace::message(name, L"Failed to merge tags from file %s: %08X\n", path, static_cast<unsigned>(hr));
    }
    return record;
}

}  // namespace

void HX_se_initialize_encryption(const VD_path& path) {
    VD_trace::message(L"HX_se_initialize_encryption", L" path: %s", path.get_string() ? path.get_string() : L"");
    std::lock_guard<vd::srw_lock> hold(g_stub_lock);
    stub_path() = path;
}

// Returns a copy made while the lock is held, so a later change of the path does not reach the
// caller's copy.
VD_path HX_se_stub_path() {
    std::lock_guard<vd::srw_lock> hold(g_stub_lock);
    return stub_path();
}

// Members are initialised in the order of their declaration, so encryptor_ must be declared before
// manager_, which is taken from it. timing_ belongs before encryptor_, which was given a plain
// pointer to it, so that it is destroyed later.
HX_se_encrypt_task::HX_se_encrypt_task(std::unique_ptr<HX_se_encryptor> encryptor, std::unique_ptr<HX_se_info> info,
                                       std::unique_ptr<HX_se_build_timing> timing)
    : timing_(std::move(timing)), encryptor_(std::move(encryptor)), manager_(encryptor_->get_manager()),
      info_(std::move(info)), finished_(nullptr, false, true) {}

HX_se_encrypt_task::~HX_se_encrypt_task() {
    // The task thread works on this object (and starts the encryptor's) until it ends.
    thread_.reset();
}

std::unique_ptr<HX_se_encrypt_task> HX_se_encrypt_task::get_instance(const VD_path& source, const VD_path& target,
                                                                     const wchar_t* password) {
    static constexpr wchar_t name[] = L"HX_se_encrypt_task::get_instance";
    VD_trace::enter(name);
    if (!password) return nullptr;
    QOR_dlp dlp;
    source_totals totals;
    auto timing = std::make_unique<HX_se_build_timing>();
    auto scan = scan_source(source, target, dlp, totals, *timing);
    // Runs until the function returns. On a failure it is destroyed before timing, being declared
    // after it; on success the returned task already owns the timing object.
    HX_se_timed keying(timing.get(), HX_se_build_timing::key);
    auto info = std::make_unique<HX_se_info>();
    // The salt comes first: the key is derived from password and salt, so a salt replaced later
    // would no longer fit the cipher.
    if (!info->update_salt()) {
        VD_trace::enter(name, 0, L"Failed to update salt.");
        return nullptr;
    }
    if (!info->update_checksum(password)) {
        VD_trace::enter(name, 0, L"Failed to update checksum.");
        return nullptr;
    }
    auto cipher = info->create_cipher(password, HX_se_cipher::mode_encrypt);
    if (!cipher) {
        VD_string text = info->to_string();
        VD_trace::enter(name, 0, L"Could not get cipher of '%S'", text.get_ansi_string());
        return nullptr;
    }
    auto manager = std::make_unique<HX_se_file_manager>(target, totals.tagged ? totals.tags.buffer() : nullptr,
                                                        totals.tagged ? totals.tags.size() : 0);
    auto encryptor =
        std::make_unique<HX_se_encryptor>(std::move(scan), std::move(manager), std::move(cipher), timing.get());
    encryptor->set_total(totals.bytes);
    return std::unique_ptr<HX_se_encrypt_task>(
        new HX_se_encrypt_task(std::move(encryptor), std::move(info), std::move(timing)));
}

bool HX_se_encrypt_task::start() {
    VD_trace::enter(L"HX_se_encrypt_task::start");
    // A task starts once: thread_ stays set even after a failed start, so a second call answers
    // false.
    if (thread_) return false;
    thread_ = std::make_unique<HX_se_thread_imp>(*this);
    if (thread_->start()) return true;
    // run will not execute in this case, so the final state is set here; otherwise whoever waits
    // for finished_ would wait forever.
    stopped_ = true;
    failed_ = true;
    finished_.set();
    return false;
}

void HX_se_encrypt_task::cancel() {
    VD_trace::enter(L"HX_se_encrypt_task::cancel");
    // Does not join the thread: run still goes on to close the target and set finished_.
    encryptor_->cancel();
    stopped_ = true;
}

void HX_se_encrypt_task::wait() {
    if (thread_) thread_->join();
}

void HX_se_encrypt_task::run() {
    static constexpr wchar_t name[] = L"HX_se_encrypt_task::run";
    VD_trace::enter(name);
    // Nothing may be thrown past this function, and the target must be closed and finished_ set
    // even after an exception.
    try {
        bool stub_written;
        {
            HX_se_timed timed(timing_.get(), HX_se_build_timing::stub);
            // The order matters: the stub must be at the very front of an emptied target, and it
            // is not appended when clearing fails.
            stub_written = manager_.clear() && manager_.append(HX_se_stub_path());
        }
        if (!stub_written) {
            VD_trace::message(name, L"Failed to clear extractable or append executable");
            stopped_ = true;
            failed_ = true;
        } else {
            // Taken right behind the stub: with a stub of 200000 bytes and 5000 bytes of records,
            // the data starts at 200000 and ends at 205000.
            info_->set_data_start_file_offset(manager_.get_size());
            if (encryptor_->start()) {
                encryptor_->wait();
            } else {
                encryptor_->cancel();
                failed_ = true;
            }
            // An encryptor that was stopped without failing sets stopped_ alone. Either state
            // keeps the info block from being written.
            if (encryptor_->is_stopped()) stopped_ = true;
            if (encryptor_->is_failed()) failed_ = true;
            if (!encryptor_->is_stopped() && !failed_) {
                // The end must be read before write_info makes the target longer, and the offsets
                // and flags must be in place before the block is written.
                info_->set_data_end_file_offset(manager_.get_size());
                info_->set_flags(encryptor_->get_single_file());
                // Without its info block and magic the target is no self-extractor: that is a failure.
                if (!manager_.write_info(*info_)) {
                    VD_trace::message(name, L"Failed to write the archive's info block\n");
                    stopped_ = true;
                    failed_ = true;
                }
            }
        }
    } catch (...) {
        stopped_ = true;
        failed_ = true;
    }
    // The caller deletes a failed target and runs a finished one: neither may find it still open.
    manager_.close();
    // Comes last, so whoever waits for it finds the target closed and run's result already stored.
    finished_.set();
}
