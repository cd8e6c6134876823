#pragma once
// Reads an attachment file for the XML model without passing its body through it. A sound attachment
// is one small header and one Base64 text of hundreds of megabytes; holding that text in the model
// (as UTF-16, beside the file's own bytes and the decoded body) would cost several times the body, so
// the loader takes every long Base64 text out of the document on the way in: it decodes it into its
// own buffer and leaves a token in its place. The XML model parses what remains (the
// skeleton) exactly as it would have parsed the whole file, and the caller turns an element's value
// back into bytes with take_bytes, whether it is a token or an ordinary text.
//
// Only UTF-16 files (byte-order mark FF FE, as every attachment is written) are loaded this way;
// narrow files are left to the model's own file loading, which knows their encoding rules.
#include "hx_byte_buffer.h"
#include "vd_win.h"

#include <cstdint>
#include <string>
#include <vector>

class HX_attachment_loader {
public:
    enum class result { wide, narrow, failed };

    // A text between the ">" of a start tag and the next "<" of at least this many characters, holding
    // only Base64 characters and blanks, is taken out of the skeleton.
    static constexpr size_t k_long_text = 1024;

    HX_attachment_loader();
    ~HX_attachment_loader();
    HX_attachment_loader(const HX_attachment_loader&) = delete;
    HX_attachment_loader& operator=(const HX_attachment_loader&) = delete;

    // Reads the whole file from its start. wide: text() holds the skeleton (without the byte-order mark);
    // narrow: the file is not UTF-16 and nothing was read into the skeleton; failed: empty or unreadable.
    result read(HANDLE file);

    // The skeleton, NUL-terminated.
    const wchar_t* text() const { return text_.c_str(); }
    size_t long_text_count() const { return runs_.size(); }

    // The Base64 bytes of an element value: the decoded long text the value stands for (handed over once),
    // or the lenient decoding of the value itself.
    HX_byte_buffer take_bytes(const wchar_t* value);

private:
    class scanner;
    bool is_token(const wchar_t* value, size_t& index) const;

    std::wstring token_prefix_;
    vd::secret_string text_;  // the skeleton holds the wrapped keys and short texts
    std::vector<HX_byte_buffer> runs_;
};
