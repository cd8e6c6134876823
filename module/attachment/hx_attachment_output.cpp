/*
 * Splits the serialised document at its token and writes three pieces in order: the text before
 * it, the Base64 of the body, and the text after it. The body goes out slice by slice. A short one
 * is encoded and written in turn on the calling thread, a longer one passes through a ring of text
 * slots that a helper thread fills and the calling thread empties. Two counters under one lock
 * tell each side how far the other has come.
 */
#include "hx_attachment_output.h"

#include "hx_base64_stream.h"
#include "hx_paced_writer.h"
#include "vd_lock.h"
#include "vd_string.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Bytes of the body encoded per write: a multiple of 3, so every slice but the last has no padding.
constexpr size_t k_slice_bytes = 3 * 128 * 1024;

bool write_text(HANDLE file, const wchar_t* text, size_t count) {
    return hx_file_write::write_all(file, text, count * sizeof(wchar_t));
}

// The index must lie below the slice count, or the unsigned length - at would wrap. A body of
// 400,000 bytes has two slices: index 0 takes 393,216 bytes and gives 524,288 characters, index 1
// takes the remaining 6,784.
void encode_slice(const unsigned char* body, size_t length, size_t index, wchar_t* text, size_t& count) {
    const size_t at = index * k_slice_bytes;
    const size_t part = length - at < k_slice_bytes ? length - at : k_slice_bytes;
    hx_base64::encode(body + at, part, text);
    count = static_cast<size_t>(hx_base64::encoded_length(part));
}

bool write_body_serially(HANDLE file, const unsigned char* body, size_t length) {
    std::unique_ptr<wchar_t[]> text(new wchar_t[hx_base64::encoded_length(k_slice_bytes)]);
    // Rounds up so that a partial last slice counts; an empty body gives 0 slices and writes
    // nothing.
    const size_t slices = (length + k_slice_bytes - 1) / k_slice_bytes;
    HX_paced_writer writer(file);
    for (size_t i = 0; i < slices; ++i) {
        size_t count = 0;
        encode_slice(body, length, i, text.get(), count);
        if (!writer.write(text.get(), count * sizeof(wchar_t))) return false;
    }
    return true;
}

// A large body is encoded on a helper thread a few slices ahead of the writes, so the writing thread
// only writes: the system's work for each written page is most of the time, and the encoding runs
// beside it instead of between the writes.
class encode_ahead {
public:
    static constexpr size_t k_slots = 4;

    encode_ahead(const unsigned char* body, size_t length)
        : body_(body), length_(length), slices_((length + k_slice_bytes - 1) / k_slice_bytes) {
        for (auto& slot : slots_) slot.text.reset(new wchar_t[hx_base64::encoded_length(k_slice_bytes)]);
        helper_ = vd::start_workers(1, [this] { run(); });
    }
    // Also runs when write_to gave up early. The helper may then be waiting for a free slot, so it
    // must be told to stop and be joined before the slots, the lock and the caller's body go away.
    ~encode_ahead() {
        {
            std::lock_guard<vd::srw_lock> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& thread : helper_) thread->join();
    }
    encode_ahead(const encode_ahead&) = delete;
    encode_ahead& operator=(const encode_ahead&) = delete;

    bool started() const { return !helper_.empty(); }

    // Call only when started() is true: without a helper, encoded_ stays 0 and the first wait
    // never ends.
    bool write_to(HANDLE file) {
        HX_paced_writer writer(file);
        for (size_t i = 0; i < slices_; ++i) {
            {
                std::unique_lock<vd::srw_lock> hold(lock_);
                changed_.wait(hold, [&] { return encoded_ > i; });
            }
            // Read without the lock: the helper cannot refill this slot until written_ has passed
            // i.
            const text_slot& ready = slots_[i % k_slots];
            if (!writer.write(ready.text.get(), ready.count * sizeof(wchar_t))) return false;
            {
                std::lock_guard<vd::srw_lock> hold(lock_);
                written_ = i + 1;
            }
            changed_.notify_all();
        }
        return true;
    }

private:
    struct text_slot {
        std::unique_ptr<wchar_t[]> text;
        size_t count = 0;
    };

    void run() {
        for (size_t i = 0; i < slices_; ++i) {
            {
                std::unique_lock<vd::srw_lock> hold(lock_);
                // Slice i reuses the slot of slice i - 4, so that one must be written first. With
                // written_ at 2, slice 5 may go into slot 1, but slice 6 waits because slot 2
                // still holds slice 2. The subtraction cannot wrap, as written_ never passes
                // encoded_, which equals i here.
                changed_.wait(hold, [&] { return stop_ || i - written_ < k_slots; });
                if (stop_) return;
            }
            text_slot& free_slot = slots_[i % k_slots];
            encode_slice(body_, length_, i, free_slot.text.get(), free_slot.count);
            {
                std::lock_guard<vd::srw_lock> hold(lock_);
                encoded_ = i + 1;
            }
            changed_.notify_all();
        }
    }

    const unsigned char* const body_;
    const size_t length_;
    const size_t slices_;
    text_slot slots_[k_slots];
    vd::srw_lock lock_;
    vd::condition changed_;
    size_t encoded_ = 0;  // slices ready, guarded by lock_
    size_t written_ = 0;  // slices written, guarded by lock_
    bool stop_ = false;   // guarded by lock_
    std::vector<std::unique_ptr<vd::worker_thread>> helper_;
};

bool write_body(HANDLE file, const unsigned char* body, size_t length) {
    // Up to 1,572,864 bytes all slices would fit into the slots at once, so no thread is started.
    if (length > encode_ahead::k_slots * k_slice_bytes) {
        encode_ahead ahead(body, length);
        if (ahead.started()) return ahead.write_to(file);
    }
    return write_body_serially(file, body, length);
}

}  // namespace

namespace hx_attachment_output {

bool write(HANDLE file, const wchar_t* document, const wchar_t* token, const unsigned char* body,
           size_t body_length) {
    if (file == INVALID_HANDLE_VALUE || !file || !document || !token || !*token) return false;
    const wchar_t* at = wcsstr(document, token);
    const size_t token_length = wcslen(token);
    // Both checks come before the first write, so a refused document leaves the file untouched.
    if (!at || wcsstr(at + token_length, token)) return false;
    const wchar_t* rest = at + token_length;
    return write_text(file, document, static_cast<size_t>(at - document)) && write_body(file, body, body_length) &&
           write_text(file, rest, wcslen(rest));
}

}  // namespace hx_attachment_output
