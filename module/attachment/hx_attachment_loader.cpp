#include "hx_attachment_loader.h"

#include "hx_base64_stream.h"
#include "vd_string.h"

#include <rpc.h>

#include <cwchar>
#include <memory>

namespace {

// Characters read per request: 1 MiB of the file.
constexpr size_t k_chunk_chars = 512 * 1024;

// Base64 alphabet, "=" and the blanks a writer may put between them.
struct clean_table {
    bool value[128] = {};
    clean_table() {
        for (const char* p = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n"; *p; ++p)
            value[static_cast<unsigned char>(*p)] = true;
    }
};
const clean_table k_clean;

inline bool is_clean(wchar_t c) { return c < 128 && k_clean.value[c]; }

bool read_at(HANDLE file, std::uint64_t offset, void* buffer, DWORD bytes, DWORD& got) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    got = 0;
    return ReadFile(file, buffer, bytes, &got, &at) != FALSE;
}

std::wstring make_token_prefix() {
    // A fresh identifier per load, so no file can contain a token of this reader by design.
    UUID id{};
    UuidCreate(&id);
    wchar_t text[64];
    swprintf(text, 64, L"QxAttachmentText%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X_",
             static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
             id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

}  // namespace

// One pass over the file's characters. Between the ">" of a start tag and the next "<" a text is first
// kept aside (pending); once it is long and still clean it is decoded as it streams by (long text).
// Anything else is copied. Texts held aside hold neither "<" nor ">", so only copied characters move
// the tag tracker.
class HX_attachment_loader::scanner {
public:
    scanner(HX_attachment_loader& owner, HANDLE file, std::uint64_t chars)
        : owner_(owner), file_(file), chars_(chars) {}

    bool run() {
        vd::zeroing_block<wchar_t> chunk(k_chunk_chars);
        std::uint64_t at = 0;
        while (at < chars_) {
            const size_t want = static_cast<size_t>(std::min<std::uint64_t>(k_chunk_chars, chars_ - at));
            DWORD got = 0;
            if (!read_at(file_, 2 + at * 2, chunk.get(), static_cast<DWORD>(want * 2), got)) return false;
            const size_t n = got / 2;
            if (n == 0) break;  // the file became shorter while it was read
            if (!feed(chunk.get(), n, at)) return false;
            at += n;
        }
        if (state_ == state::pending) flush_pending();
        else if (state_ == state::long_text) finish_long_text();
        return true;
    }

private:
    enum class state { copy, pending, long_text };

    // Where the last "<" stands. Only a text that follows the ">" of a start tag is the whole value of an
    // element for the model: after any other ">" (an end tag, a comment, a declaration, or a ">" inside a
    // text) the model's value, if any, began earlier, so the text must stay in the skeleton as it is.
    class tag_tracker {
    public:
        void see(wchar_t c) {
            if (c == L'<') {
                open_ = true;
                kind_known_ = false;
            } else if (open_ && !kind_known_) {
                kind_known_ = true;
                start_ = c != L'/' && c != L'!' && c != L'?';
            }
            previous_ = c;
        }
        // At a ">": whether it ends a start tag that is not self-closed.
        bool closes_start_tag() {
            const bool result = open_ && kind_known_ && start_ && previous_ != L'/';
            open_ = false;
            previous_ = L'>';
            return result;
        }

    private:
        bool open_ = false;
        bool kind_known_ = false;
        bool start_ = false;
        wchar_t previous_ = 0;
    };

    bool feed(const wchar_t* c, size_t n, std::uint64_t base) {
        size_t i = 0;
        while (i < n) {
            if (state_ == state::copy) {
                size_t j = i;
                bool content_follows = false;
                for (; j < n; ++j) {
                    if (c[j] == L'>') {
                        content_follows = tag_.closes_start_tag();
                        break;
                    }
                    tag_.see(c[j]);
                }
                if (j == n) {
                    owner_.text_.append(c + i, n - i);
                    return true;
                }
                owner_.text_.append(c + i, j + 1 - i);
                i = j + 1;
                if (content_follows) {
                    state_ = state::pending;
                    run_start_ = base + i;
                }
                continue;
            }
            size_t k = i;
            while (k < n && is_clean(c[k])) ++k;
            if (state_ == state::pending) {
                if (pending_.size() + (k - i) >= k_long_text) {
                    start_long_text();
                    decoder_->feed(c + i, k - i);
                } else {
                    pending_.append(c + i, k - i);
                }
            } else {
                decoder_->feed(c + i, k - i);
            }
            i = k;
            if (i == n) return true;
            // The text ends here: at "<" a long text becomes a token; any other character means it was not
            // a Base64 text after all and goes into the skeleton as it stands.
            if (state_ == state::pending) {
                flush_pending();
            } else if (c[i] == L'<') {
                finish_long_text();
            } else {
                decoder_.reset();
                if (!copy_back(run_start_, base + i)) return false;
            }
            state_ = state::copy;
        }
        return true;
    }

    void flush_pending() {
        owner_.text_.append(pending_);
        pending_.clear();
    }

    void start_long_text() {
        // The rest of the file bounds the decoded length, so the buffer is allocated once.
        const std::uint64_t rest = chars_ - run_start_;
        decoder_ = std::make_unique<HX_base64_decoder>(rest / 4 * 3 + 3);
        decoder_->feed(pending_.data(), pending_.size());
        pending_.clear();
        state_ = state::long_text;
    }

    void finish_long_text() {
        HX_byte_buffer bytes = decoder_->finish();
        decoder_.reset();
        // The buffer was sized by the rest of the file, which for a body is the body and a few closing
        // tags: giving back that little would cost a copy of the whole body (and twice its memory for a
        // moment). Only a text followed by much more of the file gives back what it does not use.
        if (bytes.capacity() - bytes.size() > bytes.size() / 8 + 4096) bytes.shrink_to_fit();
        owner_.text_ += owner_.token_prefix_;
        owner_.text_ += std::to_wstring(owner_.runs_.size());
        owner_.runs_.push_back(std::move(bytes));
        state_ = state::copy;
    }

    // Reads characters [from, to) of the file again into the skeleton.
    bool copy_back(std::uint64_t from, std::uint64_t to) {
        vd::zeroing_block<wchar_t> chunk(k_chunk_chars);
        while (from < to) {
            const size_t want = static_cast<size_t>(std::min<std::uint64_t>(k_chunk_chars, to - from));
            DWORD got = 0;
            if (!read_at(file_, 2 + from * 2, chunk.get(), static_cast<DWORD>(want * 2), got) || got / 2 != want)
                return false;
            owner_.text_.append(chunk.get(), want);
            from += want;
        }
        return true;
    }

    HX_attachment_loader& owner_;
    HANDLE file_;
    std::uint64_t chars_;
    state state_ = state::copy;
    tag_tracker tag_;
    std::uint64_t run_start_ = 0;
    vd::secret_string pending_;
    std::unique_ptr<HX_base64_decoder> decoder_;
};

HX_attachment_loader::HX_attachment_loader() : token_prefix_(make_token_prefix()) {}

HX_attachment_loader::~HX_attachment_loader() = default;

HX_attachment_loader::result HX_attachment_loader::read(HANDLE file) {
    text_.clear();
    runs_.clear();
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart <= 0) return result::failed;
    unsigned char mark[2] = {};
    DWORD got = 0;
    if (!read_at(file, 0, mark, 2, got)) return result::failed;
    if (got < 2 || mark[0] != 0xFF || mark[1] != 0xFE) return result::narrow;
    // An odd last byte is no character and is dropped.
    const std::uint64_t chars = (static_cast<std::uint64_t>(size.QuadPart) - 2) / 2;
    scanner scan(*this, file, chars);
    if (!scan.run()) {
        text_.clear();
        runs_.clear();
        return result::failed;
    }
    return result::wide;
}

bool HX_attachment_loader::is_token(const wchar_t* value, size_t& index) const {
    if (!value || wcsncmp(value, token_prefix_.c_str(), token_prefix_.size()) != 0) return false;
    const wchar_t* digits = value + token_prefix_.size();
    if (!*digits) return false;
    size_t n = 0;
    for (const wchar_t* p = digits; *p; ++p) {
        if (*p < L'0' || *p > L'9' || p - digits > 9) return false;
        n = n * 10 + static_cast<size_t>(*p - L'0');
    }
    if (n >= runs_.size()) return false;
    index = n;
    return true;
}

HX_byte_buffer HX_attachment_loader::take_bytes(const wchar_t* value) {
    size_t index = 0;
    if (is_token(value, index)) return std::move(runs_[index]);
    HX_base64_decoder decoder;
    if (value) decoder.feed(value, wcslen(value));
    return decoder.finish();
}
