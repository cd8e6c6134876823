#pragma once
// The walk over a build's source: a stack of pending entries, folders listed when they are taken, so
// that entries come out depth-first. Entries that cannot be opened or are 4 GiB or larger are skipped.
// A folder is entered once: one met again (through a symbolic link, a junction or any other reparse
// point; Wine shows a link to a folder as the folder) is left out, so a walk over a tree with loops ends
// and finds each file once.
// The entries of one folder listing are probed (opened, measured, asked for tags) by a few threads at
// once; their trace lines and their order are those of a probe one after the other.
#include "hx_se_build_timing.h"
#include "vd_nt.h"
#include "vd_path.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QOR_dlp;
class HX_se_probe_pool;

class HX_se_file_scan {
public:
    class file_info {
    public:
        file_info() = default;
        explicit file_info(const VD_path& path) : path_(path) {}
        virtual ~file_info() = default;
        file_info(const file_info&) = default;
        file_info& operator=(const file_info&) = default;

        virtual bool operator<(const file_info& other) const { return path_.less(other.path_); }
        virtual bool operator!=(const file_info& other) const { return path_ != other.path_; }
        virtual const VD_path& get_path() const { return path_; }
        virtual bool is_dir() const { return dir_; }
        virtual void set_dir(bool dir) { dir_ = dir; }
        virtual bool is_skipped() const { return skipped_; }
        virtual void set_skipped(bool skipped) { skipped_ = skipped; }
        virtual uint32_t get_size() const { return size_; }
        virtual uint32_t get_tag_length() const { return tag_length_; }
        virtual void set_size(uint32_t size) { size_ = size; }
        virtual void set_tag_length(uint32_t length) { tag_length_ = length; }
        // The Windows attributes, as the folder listing (or, for the source, the file system) gave them.
        uint32_t get_attributes() const { return attributes_; }
        void set_attributes(uint32_t attributes) { attributes_ = attributes; }
        // What the folder listing said of a plain file (neither a folder nor a reparse point): its size
        // then comes from there, and the probe's open only tells whether the file can be opened.
        void set_listed_size(uint64_t size) {
            listed_size_ = size;
            listed_ = true;
        }
        virtual VD_string to_string() const;
        // Reads the entry's kind, size and tag length from the file system and the tag service.
        virtual void get(QOR_dlp& dlp, VD_nt& nt);
        // get in two halves: the questions, on any thread and without trace lines (the tag service's
        // time added to `timing` when given), then the trace lines of their answers.
        void probe(QOR_dlp& dlp, VD_nt& nt, HX_se_build_timing* timing);
        void report() const;
        // A folder's identity on its volume (serial, file index) as the probe read it; false when unknown.
        bool get_identity(std::pair<uint32_t, uint64_t>& out) const {
            out = identity_;
            return has_identity_;
        }

    private:
        VD_path path_;
        bool dir_ = false;
        bool skipped_ = false;
        uint32_t size_ = 0;
        uint32_t tag_length_ = 0;
        uint32_t attributes_ = 0;
        // What probe found, for report.
        bool open_failed_ = false;
        bool too_large_ = false;
        HRESULT tag_status_ = S_OK;
        bool has_identity_ = false;
        std::pair<uint32_t, uint64_t> identity_{};
        bool listed_ = false;
        uint64_t listed_size_ = 0;
    };

    // The source is the first entry; dlp answers the tag questions of the entries added here. The build's
    // own output (when given, under any of the driver's view markers) is left out wherever it is met, so
    // that an archive built inside its source never holds itself.
    HX_se_file_scan(const VD_path& source, QOR_dlp& dlp, const VD_path& own_output = VD_path(),
                    HX_se_build_timing* timing = nullptr);
    virtual ~HX_se_file_scan();
    HX_se_file_scan(const HX_se_file_scan&) = delete;
    HX_se_file_scan& operator=(const HX_se_file_scan&) = delete;

    // The folder that names are taken relative to: the source's parent.
    virtual const VD_path& get_base_path() const { return base_; }
    virtual void add(const VD_path& path, QOR_dlp& dlp);
    virtual bool is_empty() const { return pending_.empty(); }
    // Takes the next entry; a folder's content becomes pending (asking dlp about each entry).
    virtual bool next(file_info& out, QOR_dlp& dlp);

    // The archive name of a path found by this scan: the path without the base's characters.
    VD_string relative_name(const VD_path& path) const;

private:
    void push(const VD_path& path, uint32_t attributes, QOR_dlp& dlp);
    bool is_own_output(const VD_path& path) const;
    // The build's own output is left out (traced).
    bool leaves_out(const VD_path& path) const;
    void probe_all(std::vector<file_info>& entries, QOR_dlp& dlp);
    // True the first time a folder is taken; false (traced) for a folder entered before.
    bool enter(const file_info& folder);

    VD_path base_;
    std::wstring own_name_;  // the output's file name and full path, lower case, without view markers
    std::wstring own_full_;
    std::deque<file_info> pending_;
    std::set<std::pair<uint32_t, uint64_t>> entered_;  // the identities of the folders listed so far
    VD_nt nt_;  // resolved once for the whole walk
    HX_se_build_timing* timing_;
    std::unique_ptr<HX_se_probe_pool> pool_;  // started with the first listing that has several entries
};

// The archive name of a path under a scan base: the path without the base's characters.
VD_string HX_se_relative_name(const VD_path& base, const VD_path& path);

// The entries one scan gave, in its order, with the scan's base for their names: a build walks its source
// once, and archives what that walk found.
class HX_se_scan_record {
public:
    explicit HX_se_scan_record(const VD_path& base) : base_(base) {}
    void add(const HX_se_file_scan::file_info& entry) { entries_.push_back(entry); }
    bool is_empty() const { return next_ >= entries_.size(); }
    bool next(HX_se_file_scan::file_info& out) {
        if (is_empty()) return false;
        out = std::move(entries_[next_++]);
        return true;
    }
    VD_string relative_name(const VD_path& path) const { return HX_se_relative_name(base_, path); }
    // The paths and scanned sizes of the files (not folders) still to be taken, in their order.
    std::vector<std::pair<std::wstring, uint32_t>> files() const {
        std::vector<std::pair<std::wstring, uint32_t>> out;
        for (size_t i = next_; i < entries_.size(); ++i)
            if (!entries_[i].is_dir())
                out.emplace_back(entries_[i].get_path().get_string() ? entries_[i].get_path().get_string() : L"",
                                 entries_[i].get_size());
        return out;
    }

private:
    VD_path base_;
    std::vector<HX_se_file_scan::file_info> entries_;
    size_t next_ = 0;
};
