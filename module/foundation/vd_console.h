#pragma once
// Console text for the product's command-line programs (the extractor stub, qorlex): messages to the
// console (or UTF-8 when redirected), and lines and passwords from standard input.
#include "vd_secret.h"

#include <string>

namespace vd::console {

// A password held in memory only as long as needed, zeroed when released.
class secret_text {
public:
    vd::secret_string& text() { return text_; }
    const wchar_t* c_str() const { return text_.c_str(); }
private:
    vd::secret_string text_;
};

void write_out(const std::wstring& text);
void write_err(const std::wstring& text);

// One line from standard input without its line end; false at the end of input. With echo off, typed
// characters are not shown (console only).
bool read_line(std::wstring& line, bool echo);
// The same into a zeroing text, for a password: no copy of it is left when the text is released.
bool read_line(vd::secret_string& line, bool echo);

}  // namespace vd::console
