#pragma once
// A search of this process's whole readable memory for the forms of known secrets.
//
// The secrets never exist in the clear in the test's own ordinary memory: they arrive XOR-masked, and
// are unmasked (with every searched form built from them) only inside one arena of pages the scan
// leaves out and zeroes when it goes. The scan reads each committed region through ReadProcessMemory
// into the same arena, so a page that goes away during the walk gives a failed read, not a fault.
#include "vd_win.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace memory_scan {

inline constexpr unsigned char k_mask = 0x5A;

// A secret the test knows, masked: `masked[i] ^ k_mask` is its byte i.
struct masked_secret {
    std::string label;
    std::vector<unsigned char> masked;
};

struct hit {
    std::string form;           // "Finance material, hex upper, UTF-16"
    const void* address;
    size_t size;
    std::string where;          // the region's kind and, for an image, its file
};

class secret_forms {
public:
    // Room for the forms of the secrets and for the scan's reads (throws std::bad_alloc).
    secret_forms();
    ~secret_forms();
    secret_forms(const secret_forms&) = delete;
    secret_forms& operator=(const secret_forms&) = delete;

    // Adds every form of one secret: its bytes, Base64, hex in lower and upper case, and the UTF-16
    // form of each text form. Answers the secret's bytes in the arena, followed by two zero bytes (so
    // that a wide password can be handed on from there).
    const unsigned char* add(const masked_secret& secret);
    // The same for the UTF-8 form of a wide text that is already in the arena.
    void add_utf8(const std::string& label, const wchar_t* text);
    // The names of every form searched, one per line.
    std::string list() const;
    size_t count() const { return needles_.size(); }
    // The first form's bytes (inside the arena), for a test that plants a copy of it.
    const unsigned char* first_form(size_t& size) const;

    // Every place outside the arena where a form occurs.
    std::vector<hit> scan() const;
    // What the last scan read: its regions and their bytes.
    size_t scanned_regions() const { return regions_; }
    size_t scanned_bytes() const { return bytes_; }

private:
    struct needle {
        std::string name;
        size_t offset;  // into the arena
        size_t size;
    };
    unsigned char* put(const unsigned char* bytes, size_t size);
    void add_clear(const std::string& label, const unsigned char* raw, size_t n);
    void add_text_forms(const std::string& label, const char* form, const unsigned char* text, size_t size);
    void scan_region(const unsigned char* base, size_t size, const MEMORY_BASIC_INFORMATION& info,
                     std::vector<hit>& hits) const;

    unsigned char* arena_ = nullptr;
    size_t used_ = 0;
    std::vector<needle> needles_;
    std::vector<std::vector<uint32_t>> by_start_;  // needles by their first two bytes
    mutable size_t regions_ = 0;
    mutable size_t bytes_ = 0;
};

}  // namespace memory_scan
