#pragma once
// The archive file: written by appending the stub, the records and the info block; read back through
// get_info and a data session. The reading side accepts nothing the file does not really hold.
#include "hx_se_cipher.h"
#include "hx_se_data.h"
#include "hx_se_info.h"
#include "vd_handle.h"
#include "vd_string.h"

#include <cstdint>
#include <memory>
#include <vector>

class HX_se_file_manager {
public:
    class data_session;

    // tags: the DLP tags the archive file itself is given when it is cleared (may be none).
    explicit HX_se_file_manager(const VD_string& path, const uint8_t* tags = nullptr, uint32_t tag_size = 0);
    virtual ~HX_se_file_manager();
    HX_se_file_manager(const HX_se_file_manager&) = delete;
    HX_se_file_manager& operator=(const HX_se_file_manager&) = delete;

    // A session over the records, decrypting with cipher (which must outlive it); null when the archive's
    // info block cannot be read or does not describe the file.
    virtual std::unique_ptr<data_session> open_data_session(const HX_se_cipher* cipher);
    virtual const VD_string& get_path() const { return path_; }
    // Current size (low 32 bits), 0 when it cannot be had.
    virtual uint32_t get_size();
    virtual std::unique_ptr<HX_se_info> get_info();
    virtual bool open();
    // The archive file is `file`, which the caller created new (empty) at `path` and hands over open for
    // reading and writing: the build writes into it and never opens or creates a file by the name.
    void adopt(const VD_string& path, vd::unique_file file);
    virtual bool clear();
    virtual bool append_record(HX_se_serialize& record, const HX_se_cipher* cipher);
    // The two halves of append_record: the record's bytes as they go to disk (serialised, and encrypted
    // from offset 4 on when a cipher is given; safe to run on several threads at once), and writing them.
    static bool prepare_record(HX_se_serialize& record, const HX_se_cipher* cipher, std::unique_ptr<uint8_t[]>& bytes,
                               uint32_t& size);
    bool append_prepared(const uint8_t* bytes, uint32_t size);
    // Appends the whole content of a file (the stub).
    virtual bool append(const VD_string& path);
    virtual bool write_info(HX_se_info& info);
    // Lets go of the archive file (reopened when written to again).
    virtual void close() { handle_.reset(); }

private:
    bool write_at_end(const uint8_t* bytes, uint32_t size);

    VD_string path_;
    vd::unique_file handle_;
    std::vector<uint8_t> tags_;
};

class HX_se_file_manager::data_session {
public:
    data_session(const HX_se_file_manager& manager, const HX_se_cipher* cipher, std::unique_ptr<HX_se_info> info);
    virtual ~data_session();
    data_session(const data_session&) = delete;
    data_session& operator=(const data_session&) = delete;

    // The next record, or null at the end or when the record cannot be read (see at_end).
    virtual std::unique_ptr<HX_se_data> get_next_data();
    virtual int get_progress() const;
    virtual bool is_valid() const { return valid_; }

    // Whether the reading reached the end of the records (as opposed to stopping at a damaged one).
    bool at_end() const { return !broken_ && position_ >= info_->get_data_end_file_offset(); }
    const HX_se_info& get_info() const { return *info_; }

private:
    bool fail();

    const HX_se_file_manager& manager_;
    const HX_se_cipher* cipher_;
    std::unique_ptr<HX_se_info> info_;
    vd::unique_file handle_;
    uint64_t position_ = 0;
    bool valid_ = false;
    bool broken_ = false;
};
