// The requests the driver library sends through the control file at the volume root.
//
// Every request is one line of space-separated words ending in LF; the reply to
// each line is one line, "ok[ DATA]" or "error WORD TEXT", read back from the same
// open handle. Paths are absolute volume paths ("/folder/name"), UTF-8 and
// percent-encoded (space, '%', control bytes and non-ASCII bytes may be %XX).
#pragma once

#include "content_io.h"
#include "creation_rules.h"
#include "key_table.h"
#include "path_resolver.h"
#include "vd_secret.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qvol {

// One open handle of the control file: its unanswered input and its unread replies.
class ControlSession {
public:
    explicit ControlSession(std::uint64_t id) : id_(id) {}
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    std::uint64_t id() const { return id_; }

private:
    friend class ControlProtocol;

    std::uint64_t id_;
    std::mutex mutex_;
    // Requests and replies may carry key material or buffers: zeroing texts.
    vd::secret_narrow input_;
    vd::secret_narrow output_;
    bool discarding_ = false; // inside a line that was too long
};

class ControlProtocol {
public:
    static constexpr std::size_t max_line = 65536;
    static constexpr std::size_t max_output = 1 << 20;

    ControlProtocol(const PathResolver& paths, KeyTable& keys, CreationRules& rules, ContentIo& content)
        : paths_(paths), keys_(keys), rules_(rules), content_(content)
    {
    }

    // Takes bytes written to the handle and answers every complete line.
    // The byte count, or -ENOBUFS when too many replies are left unread.
    long feed(ControlSession& session, const char* data, std::size_t size);
    // Hands out unread reply bytes; 0 when there are none.
    std::size_t drain(ControlSession& session, char* buffer, std::size_t size);
    // The handle is closed: a keyed creation it started ends.
    void close(ControlSession& session);

    // Answers one request line (without its LF).
    vd::secret_narrow answer(ControlSession& session, std::string_view line);

private:
    using Words = std::vector<std::string_view>;

    vd::secret_narrow guarded_answer(ControlSession& session, std::string_view line);

    vd::secret_narrow hello(const Words& words);
    vd::secret_narrow key(const Words& words);
    vd::secret_narrow forget(const Words& words);
    vd::secret_narrow has_key(const Words& words);
    vd::secret_narrow announce(const Words& words);
    vd::secret_narrow folder_begin(ControlSession& session, const Words& words);
    vd::secret_narrow folder_end(ControlSession& session, const Words& words);
    vd::secret_narrow query(const Words& words);
    vd::secret_narrow transform(const Words& words);
    vd::secret_narrow copy_info(const Words& words);
    vd::secret_narrow kldenc(const Words& words);

    // Decodes and resolves a path word; on failure `reply` holds the error line.
    bool resolve(std::string_view word, ResolvedPath& out, std::string& reply) const;
    // Parses a key id word naming a loaded key; on failure `reply` holds the error line.
    bool loaded_key(std::string_view word, Guid& out, std::string& reply) const;

    const PathResolver& paths_;
    KeyTable& keys_;
    CreationRules& rules_;
    ContentIo& content_;
};

} // namespace qvol
