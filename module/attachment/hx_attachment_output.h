#pragma once
// Writes an attachment document whose body is too large to go through the XML writer: the document is
// serialised with a token in place of the body's Base64 text, and the file is written from that text with
// the Base64 of the body streamed in where the token stands. The bytes are those the XML writer would
// have written for the whole document (Base64 needs no entities).
#include "vd_win.h"

#include <cstddef>

namespace hx_attachment_output {

// `document` is the serialised document (U+FEFF first), holding `token` exactly once. Writes it to
// `file`, a new empty file opened for writing, as UTF-16 little-endian. False when the document does not
// hold the token once (nothing is written then) or a write fails; what became of the file is the
// caller's to undo.
bool write(HANDLE file, const wchar_t* document, const wchar_t* token, const unsigned char* body,
           size_t body_length);

}  // namespace hx_attachment_output
