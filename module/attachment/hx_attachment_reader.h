#pragma once
// Turns an attachment file back into the file it wraps: finds a session key that the current user can
// unwrap with one of his keys, decrypts and inflates the body into a new file of the folder the caller
// names, gives it its DLP tags, and has it protected on disk again. Every byte of the attachment is
// treated as hostile: each check fails cleanly and leaves nothing behind.
#include "hx_driver_library.h"
#include "hx_core_com.h"
#include "hx_encryption_keys.h"
#include "vd_handle.h"
#include "vd_path.h"

class HX_attachment_reader {
public:
    // Reads the user's keys and creates the driver library object.
    HX_attachment_reader();
    virtual ~HX_attachment_reader();
    HX_attachment_reader(const HX_attachment_reader&) = delete;
    HX_attachment_reader& operator=(const HX_attachment_reader&) = delete;

    // Stores the path; true when it exists.
    bool set_file(const VD_path& attachment);
    // Extracts into the folder; the path of the written file, or null (the reason is traced).
    const VD_path* deserialize(const wchar_t* output_folder);

private:
    class extraction;

    vd::com_init com_;
    HX_core_com core_;
    HX_encryption_keys user_keys_;
    VD_path attachment_path_;
    VD_path output_path_;
    vd::com_ptr<HX_driver_library_i> driver_;
};
