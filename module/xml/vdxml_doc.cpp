#include "vdxml_doc.h"

#include "vd_handle.h"
#include "vdxml_parser.h"
#include "vdxml_scan.h"
#include "vdxml_writer.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

// The raw bytes of a file, zeroed when released: documents carry key material. They are held as wide
// units, with a spare unit past the last whole one, so that a UTF-16 file's largest value can keep them
// (and end with its zero there).
class file_bytes {
public:
    explicit file_bytes(size_t size) : units_(size / 2 + 2), size_(size) {}
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(units_.get()); }
    size_t size() const { return size_; }
    vd::zeroing_block<wchar_t>& units() { return units_; }

private:
    vd::zeroing_block<wchar_t> units_;
    size_t size_;
};

// Reads and writes move in pieces a DWORD can count. A file is read in pieces of 1 MiB, each looked at
// by the caller while it is still in the processor's caches.
constexpr DWORD read_piece = 1u << 20;
// A large value goes to the file in smaller pieces: each is copied into the page cache while the last
// one is still in the processor's caches. Writing a value of gigabytes in 64 MiB pieces took up to half
// as long again per byte as writing 64 MiB; in 1 MiB pieces still a fifth longer than in 256 KiB ones,
// and 64 KiB pieces made the small documents slower.
constexpr DWORD write_piece = 1u << 18;

// Reads the file whole; `piece(offset, count)` sees every piece as it arrives.
template <typename Piece>
bool read_whole(HANDLE file, file_bytes& bytes, Piece&& piece) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        const DWORD want = left < read_piece ? static_cast<DWORD>(left) : read_piece;
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, want, &got, nullptr) || got == 0) return false;
        piece(done, static_cast<size_t>(got));
        done += got;
    }
    return true;
}

// Where a UTF-16 text ends: at its first zero unit (as the text of load_string would), else at the end
// of the file's whole units. Fed the pieces of the file as they are read.
class wide_text_end {
public:
    explicit wide_text_end(const file_bytes& bytes) : units_(bytes.size() / 2), end_(units_) {}
    void look_at(const wchar_t* units, size_t done, size_t got) {
        if (end_ != units_) return;  // found already
        const size_t first = done / 2 < 1 ? 1 : done / 2;  // the byte-order mark is not text
        const size_t last = (done + got) / 2 < units_ ? (done + got) / 2 : units_;
        if (first >= last) return;
        const wchar_t* zero = vdxml::find_first_of(units + first, units + last, L'\0');
        if (zero != units + last) end_ = static_cast<size_t>(zero - units);
    }
    size_t end() const { return end_; }

private:
    size_t units_;
    size_t end_;
};

bool write_whole(HANDLE file, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size) {
        const DWORD want = size < write_piece ? static_cast<DWORD>(size) : write_piece;
        DWORD put = 0;
        if (!WriteFile(file, p, want, &put, nullptr) || put == 0) return false;
        p += put;
        size -= put;
    }
    return true;
}

// Narrow bytes as wide text in `code_page`; false when the bytes are too many for the conversion.
bool convert(UINT code_page, const unsigned char* bytes, size_t size, VDXML_text& out) {
    if (size > INT_MAX) return false;
    const char* narrow = reinterpret_cast<const char*>(bytes);
    const int n = static_cast<int>(size);
    const int count = MultiByteToWideChar(code_page, 0, narrow, n, nullptr, 0);
    if (count <= 0) return false;
    out.set_size(static_cast<size_t>(count));
    return MultiByteToWideChar(code_page, 0, narrow, n, out.data(), count) == count;
}

bool valid(HANDLE file) { return file && file != INVALID_HANDLE_VALUE; }

// The writer's output into a file: small pieces gather in a buffer, long runs (a big value) go
// straight through.
class file_output {
public:
    explicit file_output(HANDLE file) : file_(file) { buffer_.reserve(capacity); }
    void append(const wchar_t* text, size_t count) {
        if (buffer_.size() + count > capacity) {
            flush();
            if (count >= capacity) {
                ok_ = ok_ && write_whole(file_, text, count * sizeof(wchar_t));
                return;
            }
        }
        buffer_.append(text, count);
    }
    void append(wchar_t c) { append(&c, 1); }
    bool finish() {
        flush();
        return ok_;
    }
    void retarget(HANDLE file) { file_ = file; }

private:
    static constexpr size_t capacity = 1u << 16;
    void flush() {
        if (buffer_.empty()) return;
        ok_ = ok_ && write_whole(file_, buffer_.c_str(), buffer_.size() * sizeof(wchar_t));
        buffer_.truncate(0);
    }

    HANDLE file_;
    VDXML_text buffer_;
    bool ok_ = true;
};

// Removes a file being written unless the write is confirmed: a failed save leaves no half document.
class partial_file_guard {
public:
    partial_file_guard() = default;
    ~partial_file_guard() {
        if (path_) DeleteFileW(path_);
    }
    partial_file_guard(const partial_file_guard&) = delete;
    partial_file_guard& operator=(const partial_file_guard&) = delete;
    void arm(const wchar_t* path) { path_ = path; }
    void keep() { path_ = nullptr; }

private:
    const wchar_t* path_ = nullptr;
};

}  // namespace

VD_xml_doc* create_xml_doc() { return new (std::nothrow) VDXML_doc(); }

VDXML_doc::~VDXML_doc() { clear(); }

void VDXML_doc::free_string(wchar_t* text) { VD_string::wipe_and_free(text); }

void VDXML_doc::clear() {
    delete root_;
    root_ = nullptr;
}

int VDXML_doc::create(const wchar_t*) {
    clear();
    root_ = new VDXML_node(L"?xml");
    root_->set_attribute(L"version", L"1.0");
    return 1;
}

int VDXML_doc::load_string(const wchar_t* text) {
    return load_text(text, text ? wcslen(text) : 0);
}

int VDXML_doc::load_text(const wchar_t* text, size_t count) {
    if (!text) return load_parsed(nullptr);
    if (count && text[0] == 0xFEFF) {
        ++text;
        --count;
    }
    VDXML_parser parser(text, text + count);
    return load_parsed(&parser);
}

int VDXML_doc::load_owned(vd::zeroing_block<wchar_t>& buffer, wchar_t* begin, wchar_t* end) {
    if (begin < end && *begin == 0xFEFF) ++begin;
    VDXML_parser parser(buffer, begin, end);
    return load_parsed(&parser);
}

int VDXML_doc::load_parsed(VDXML_parser* parser) {
    // The new tree grows beside the old one, which goes only at the end: the text may be a value of
    // this very document.
    VDXML_node_ptr root(new VDXML_node(L"?xml"));
    root->set_attribute(L"version", L"1.0");
    int result = 1;
    if (parser) {
        result = parser->parse_children(root.get(), 0) ? 1 : 0;
        // A text with its own declaration: that declaration becomes the root, holding what follows it.
        VDXML_node* first = root->first_child();
        if (result && first && first->is_declaration()) {
            root->unlink_child(first);
            root.reset(first);
        }
    }
    clear();
    root_ = root.release();
    return result;
}

int VDXML_doc::load_file(const wchar_t* path) {
    if (!path) return 0;
    vd::unique_file file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    return load_handle(file.get());
}

int VDXML_doc::load_handle(HANDLE file) {
    if (!valid(file)) return 0;
    LARGE_INTEGER start = {};
    LARGE_INTEGER size = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !GetFileSizeEx(file, &size)) return 0;
    if (size.QuadPart <= 0 || static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX - 2) return 0;
    file_bytes bytes(static_cast<size_t>(size.QuadPart));
    wide_text_end text_end(bytes);
    const unsigned char* b = bytes.data();
    bool utf16 = false;  // known once the first two bytes are in
    if (!read_whole(file, bytes, [&](size_t done, size_t got) {
            if (done < 2 && done + got >= 2) utf16 = b[0] == 0xFF && b[1] == 0xFE;
            if (utf16) text_end.look_at(bytes.units().get(), done, got);
        }))
        return 0;

    if (utf16) {
        // UTF-16 little-endian after the mark, up to its first zero unit; an odd last byte is dropped.
        wchar_t* units = bytes.units().get();
        return load_owned(bytes.units(), units + 1, units + text_end.end());
    }
    // Narrow text: the ANSI code page unless the declaration says UTF-8. The label is looked for in a
    // converted head of the file, grown until the answer no longer depends on what follows it, so that a
    // large file is converted once, not twice.
    VDXML_text text;
    VDXML_text label;
    size_t head = bytes.size() < 4096 ? bytes.size() : 4096;
    for (;;) {
        if (!convert(CP_ACP, b, head, text)) return 0;
        if (VDXML_parser::encoding_label_of_head(text.c_str(), text.c_str() + text.size(), label) ||
            head == bytes.size())
            break;
        head = bytes.size() / 4 < head ? bytes.size() : head * 4;
    }
    if (head == bytes.size()) label = VDXML_parser::encoding_label(text.c_str(), text.c_str() + text.size());
    const bool utf8 = vdxml::same_name(label.c_str(), L"UTF-8");
    if ((utf8 || head < bytes.size()) && !convert(utf8 ? CP_UTF8 : CP_ACP, b, bytes.size(), text)) return 0;
    return load_string(text.c_str());
}

wchar_t* VDXML_doc::save_string() {
    // Sized first, so the text is allocated once at its final length.
    vdxml::length_counter length;
    length.append(static_cast<wchar_t>(0xFEFF));
    if (root_) vdxml::write_node(root_, 0, length);
    VDXML_text out;
    out.reserve(length.count);
    out.append(static_cast<wchar_t>(0xFEFF));
    if (root_) vdxml::write_node(root_, 0, out);
    return out.detach();
}

int VDXML_doc::save_handle(HANDLE file) {
    if (!root_ || !valid(file)) return 0;
    file_output out(file);
    out.append(static_cast<wchar_t>(0xFEFF));
    vdxml::write_node(root_, 0, out);
    return out.finish() ? 1 : 0;
}

int VDXML_doc::save_file(const wchar_t* path) {
    if (!root_ || !path) return 0;
    file_output out(INVALID_HANDLE_VALUE);  // its buffer exists before the file does
    partial_file_guard guard;               // declared first: the file is closed before it acts
    vd::unique_file file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    guard.arm(path);
    out.retarget(file.get());
    out.append(static_cast<wchar_t>(0xFEFF));
    vdxml::write_node(root_, 0, out);
    if (!out.finish()) return 0;
    guard.keep();
    return 1;
}

int VDXML_doc::copy(VD_xml_doc* source, VD_xml_doc* target) {
    if (!target) return 0;
    target->create();
    VD_xml_node* from = source ? source->get_root() : nullptr;
    if (!from) return 1;
    VD_xml_node* to = target->get_root();
    return to->copy_children(from, to, nullptr);
}
