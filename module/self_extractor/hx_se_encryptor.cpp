#include "hx_se_encryptor.h"

#include "hx_se_data.h"
#include "hx_se_tags.h"
#include "qor_dlp.h"
#include "vd_trace.h"

#include <mutex>
#include <new>

namespace {

using mutex_hold = std::lock_guard<vd::srw_lock>;

}  // namespace

HX_se_encryptor::HX_se_encryptor(std::unique_ptr<HX_se_scan_record> scan, std::unique_ptr<HX_se_file_manager> manager,
                                 std::unique_ptr<HX_se_cipher> cipher, HX_se_build_timing* timing)
    : scan_(std::move(scan)), manager_(std::move(manager)), cipher_(std::move(cipher)),
      done_(nullptr, false, true), timing_(timing) {}

HX_se_encryptor::~HX_se_encryptor() {
    // The thread uses this object until it ends.
    thread_.reset();
}

void HX_se_encryptor::set_total(uint64_t total) { bytes_total_ = total ? total : 1; }

void HX_se_encryptor::set_current_name(const VD_string& name) {
    mutex_hold hold(mutex_);
    current_name_ = name;
}

void HX_se_encryptor::get_current_name(VD_string& name) {
    mutex_hold hold(mutex_);
    name = current_name_;
}

int HX_se_encryptor::get_progress() {
    mutex_hold hold(mutex_);
    const uint64_t p = bytes_done_ * 100 / bytes_total_;
    return static_cast<int>(p > 100 ? 100 : p);
}

void HX_se_encryptor::add_done(uint64_t bytes) {
    mutex_hold hold(mutex_);
    bytes_done_ += bytes;
}

bool HX_se_encryptor::start() {
    VD_trace::enter(L"HX_se_encryptor::start");
    if (done_.wait(0)) return true;
    thread_ = std::make_unique<HX_se_thread_imp>(*this);
    return thread_->start();
}

void HX_se_encryptor::wait() {
    if (thread_) thread_->join();
}

void HX_se_encryptor::run() {
    HX_se_timed timed(timing_, HX_se_build_timing::archiving);
    bool ok = false;
    try {
        ok = run0();
    } catch (const std::bad_alloc&) {
        VD_trace::message(L"HX_se_encryptor::run", L"Out of memory\n");
    } catch (...) {
        VD_trace::message(L"HX_se_encryptor::run", L"Unexpected failure\n");
    }
    if (!ok) {
        cancelled_ = true;
        failed_ = true;
    }
    done_.set();
}

bool HX_se_encryptor::append(std::unique_ptr<HX_se_data> record, uint32_t bytes, HX_se_record_batch& out) {
    const bool ok = out.add(std::move(record), bytes);
    // Bytes count once a batch is written; most records only join the batch being filled.
    if (const uint64_t written = out.take_written()) add_done(written);
    return ok;
}

bool HX_se_encryptor::archive_folder(const VD_string& name, uint32_t attributes, HX_se_record_batch& out) {
    auto record = std::make_unique<HX_se_data>(name, 0);
    record->set_dir(true);
    record->set_attributes(attributes);
    return append(std::move(record), 0, out);
}

bool HX_se_encryptor::append_tags(const HX_se_file_scan::file_info& entry, const VD_string& name, QOR_dlp& dlp,
                                  HX_se_record_batch& out) {
    QOR_dlp_tags tags;
    auto record = std::make_unique<HX_se_data>(name, 0);
    record->set_ea(true);
    record->set_last(true);
    // The file's last data record announced tags, so the entry ends with an ea record even when the
    // service no longer answers: the archive stays readable and only the tags are lost.
    HRESULT hr;
    {
        HX_se_timed timed(timing_, HX_se_build_timing::tag_queries);
        hr = hx_se::get_tags(dlp, entry.get_path().get_string(), tags);
    }
    if (hr == S_OK && tags.size())
        record->set_bytes(tags.buffer(), tags.size());
    return append(std::move(record), 0, out);
}

bool HX_se_encryptor::archive_file(const HX_se_file_scan::file_info& entry, const VD_string& name,
                                   uint32_t attributes, uint8_t* buffer, HX_se_file_prefetch& files,
                                   QOR_dlp& dlp, HX_se_record_batch& out) {
    static constexpr wchar_t trace_name[] = L"HX_se_encryptor::run0";
    const wchar_t* path = entry.get_path().get_string();
    HX_se_file_prefetch::file opened = files.take();
    if (!opened.opened) {
        VD_trace::message(trace_name, L"Failed to open file: %s\n", path);
        SetLastError(opened.open_error);
        VD_trace::last_error(trace_name);
        return false;
    }
    // The whole size: its low 32 bits alone would let a file that grew past 4 GiB since the scan travel
    // cut short, and one of 4 GiB - 1 bytes pass for an empty one.
    if (!opened.size_ok) {
        SetLastError(opened.size_error);
        VD_trace::last_error(trace_name);
        return false;
    }
    if (opened.size >= 0x100000000LL) {
        VD_trace::message(trace_name, L"File too large: %s\n", path);
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(opened.size);
    const bool tagged = entry.get_tag_length() != 0;
    if (size > 0) {
        uint32_t read = 0;
        while (read < size) {
            if (cancelled_) return true;
            DWORD got = 0;
            const uint8_t* chunk = buffer;
            bool read_ok;
            if (read == 0 && opened.head_read) {
                // The first chunk, read when the file was opened.
                read_ok = opened.head_ok;
                got = opened.head_length;
                chunk = opened.head.get();
                SetLastError(opened.head_error);
            } else {
                const DWORD want = size - read < chunk_size ? size - read : chunk_size;
                HX_se_timed timed(timing_, HX_se_build_timing::reading);
                read_ok = opened.handle && ReadFile(opened.handle.get(), buffer, want, &got, nullptr);
            }
            if (!read_ok) {
                VD_trace::last_error(trace_name);
                return false;
            }
            // A file that shrank since it was opened fails the build rather than travel cut short.
            if (got == 0) {
                VD_trace::message(trace_name, L"File shrank while it was read: %s\n", path);
                return false;
            }
            auto record = std::make_unique<HX_se_data>(name, read);
            record->set_bytes(chunk, got);
            record->set_attributes(attributes);
            read += got;
            record->set_last(read >= size && !tagged);
            if (!append(std::move(record), got, out)) return false;
        }
    } else {
        auto record = std::make_unique<HX_se_data>(name, 0);
        record->set_last(!tagged);
        if (!append(std::move(record), 0, out)) return false;
    }
    files.close(std::move(opened.handle));
    return !tagged || append_tags(entry, name, dlp, out);
}

bool HX_se_encryptor::run0() {
    static constexpr wchar_t trace_name[] = L"HX_se_encryptor::run0";
    VD_trace::enter(trace_name);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk_size]);
    QOR_dlp dlp;  // on this thread: the service's apartment is the thread that uses it
    unsigned entries = 0;
    bool folder_seen = false;
    HX_se_file_scan::file_info entry;
    HX_se_record_batch out(*manager_, *cipher_, timing_);
    HX_se_file_prefetch files(scan_->files(), chunk_size, timing_);
    while (!scan_->is_empty()) {
        if (cancelled_) return true;
        if (!scan_->next(entry)) break;
        ++entries;
        set_current_name(entry.get_path());
        const VD_string name = scan_->relative_name(entry.get_path());
        // Taken from the folder listing: asking the file system again per path costs as much as a file open.
        const uint32_t kept = entry.get_attributes();
        if (entry.is_dir()) {
            folder_seen = true;
            if (!archive_folder(name, kept, out)) return false;
        } else {
            if (!archive_file(entry, name, kept, buffer.get(), files, dlp, out)) return false;
            if (cancelled_) return true;
        }
    }
    const bool written = out.flush();
    if (const uint64_t flushed = out.take_written()) add_done(flushed);
    if (!written) return false;
    // A source that could not be opened (or is 4 GiB or more) leaves nothing to archive: an archive
    // without records is no archive of it.
    if (entries == 0) {
        VD_trace::message(trace_name, L"Nothing to archive: the source cannot be read\n");
        return false;
    }
    if (entries == 1 && !folder_seen) {
        VD_trace::message(trace_name, L"Archive is Single File");
        single_file_ = 1;
    }
    return true;
}
