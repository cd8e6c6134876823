/*
 * Turns bytes written to a control handle into request lines, answers them in order and queues the
 * replies until they are read back. feed gathers a line in the session's input and passes it
 * through guarded_answer to answer, which picks a handler by the first word; drain hands out the
 * session's output. The session mutex covers those buffers, while keys_, rules_ and content_ are
 * shared between sessions. Handlers check their words first and report failure as an error line,
 * not a return code.
 */
#include "control_protocol.h"

#include "attributes.h"
#include "ciphers.h"
#include "folder_marker.h"
#include "key_record.h"
#include "text_codec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <stdexcept>

namespace qvol {

namespace {

// Gives the line without its LF, which feed adds. The word must stay free of spaces, because the
// text after it may contain them unquoted.
std::string error(std::string_view word, std::string_view text)
{
    return "error " + std::string(word) + " " + std::string(text);
}

std::string bad_request(std::string_view text)
{
    return error("bad-request", text);
}

// Expects a negative errno, never zero. ENOTDIR counts as not found, a path the system cannot take
// is the caller's mistake, and the rest become "io" with the system's own text.
std::string from_errno(int negative_errno)
{
    const int code = -negative_errno;
    if (code == ENOENT || code == ENOTDIR)
        return error("not-found", "no such file or folder");
    if (code == EINVAL || code == ENAMETOOLONG)
        return bad_request("invalid path");
    return error("io", std::strerror(code));
}

// Exactly one space may stand between words: "key x" gives two, while " key", "key " and a doubled
// space fail. The views point into line, so its buffer must outlive them.
bool split_words(std::string_view line, std::vector<std::string_view>& words)
{
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        if (word.empty())
            return false;
        words.push_back(word);
        if (space == std::string_view::npos)
            return true;
        line.remove_prefix(space + 1);
        if (line.empty())
            return false;
    }
    return !words.empty();
}

} // namespace

ControlSession::~ControlSession() = default;

long ControlProtocol::feed(ControlSession& session, const char* data, std::size_t size)
{
    std::lock_guard lock(session.mutex_);
    // Tested once, before any byte is taken, so a refused write can be repeated whole after
    // draining. Replies made within one call may still pass 1048576 bytes; the next call is then
    // refused.
    if (session.output_.size() > max_output)
        return -ENOBUFS;
    for (std::size_t at = 0; at < size;) {
        const char* newline = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const std::size_t end = newline ? static_cast<std::size_t>(newline - data) : size;
        if (!session.discarding_)
            session.input_.append(data + at, end - at);
        // A line may hold 65536 bytes before its LF, a CR included. The error is queued once the
        // limit is passed, without waiting for the LF, and discarding_ keeps the rest of the line
        // from being stored or answered again.
        if (session.input_.size() > max_line) {
            session.input_.clear();
            if (!session.discarding_)
                session.output_ += error("too-long", "request line exceeds 65536 bytes") + "\n";
            session.discarding_ = true;
        }
        if (!newline)
            break;
        if (session.discarding_) {
            session.discarding_ = false;
        } else {
            std::string_view line = session.input_.view();
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // The line is a view into input_, so the input may be cleared only after the reply is
            // made.
            const vd::secret_narrow reply = guarded_answer(session, line);
            session.output_ += reply;
            session.output_ += '\n';
            session.input_.clear();
        }
        at = end + 1;
    }
    return static_cast<long>(size);
}

// A request that throws still gets its one reply line, and feed goes on to clear the input.
// bad_alloc derives from std::exception, so it has to be caught first to be reported as "busy".
vd::secret_narrow ControlProtocol::guarded_answer(ControlSession& session, std::string_view line)
{
    try {
        return answer(session, line);
    } catch (const std::bad_alloc&) {
        return error("busy", "out of memory");
    } catch (const std::exception& failure) {
        return error("io", failure.what());
    }
}

std::size_t ControlProtocol::drain(ControlSession& session, char* buffer, std::size_t size)
{
    std::lock_guard lock(session.mutex_);
    const std::size_t count = std::min(size, session.output_.size());
    std::memcpy(buffer, session.output_.data(), count);
    // Replies may carry transformed buffers: what was handed out is zeroed as it goes.
    vd::secret_narrow rest(session.output_.view().substr(count));
    session.output_ = std::move(rest);
    return count;
}

// Only the keyed creation is tied to the handle; names announced through it stay pending in
// rules_.
void ControlProtocol::close(ControlSession& session)
{
    rules_.end_keyed(session.id());
}

// Takes no lock; feed calls it with the session mutex held. The session goes only to folder-begin
// and folder-end, because a keyed creation belongs to the handle that started it.
vd::secret_narrow ControlProtocol::answer(ControlSession& session, std::string_view line)
{
    Words words;
    if (!split_words(line, words))
        return bad_request("empty request or stray space");
    const std::string_view verb = words.front();
    if (verb == "hello")
        return hello(words);
    if (verb == "key")
        return key(words);
    if (verb == "forget")
        return forget(words);
    if (verb == "has-key")
        return has_key(words);
    if (verb == "announce")
        return announce(words);
    if (verb == "folder-begin")
        return folder_begin(session, words);
    if (verb == "folder-end")
        return folder_end(session, words);
    if (verb == "query")
        return query(words);
    if (verb == "transform")
        return transform(words);
    if (verb == "copy-info")
        return copy_info(words);
    if (verb == "kldenc")
        return kldenc(words);
    return bad_request("unknown request");
}

// The leading slash is checked on the decoded text. A path that does not exist is no failure here,
// so callers that need an existing file must look at out.exists themselves.
bool ControlProtocol::resolve(std::string_view word, ResolvedPath& out, std::string& reply) const
{
    const auto path = percent_decode(word);
    if (!path || path->empty() || path->front() != '/') {
        reply = bad_request("malformed path");
        return false;
    }
    if (const int result = paths_.resolve(*path, out); result != 0) {
        reply = from_errno(result);
        return false;
    }
    if (out.is_control) {
        reply = error("refused", "the control file has no key");
        return false;
    }
    return true;
}

// Tests presence and hands back the id, not the material, so the key can still be forgotten before
// the file is created.
bool ControlProtocol::loaded_key(std::string_view word, Guid& out, std::string& reply) const
{
    const auto id = Guid::parse(word);
    if (!id) {
        reply = bad_request("malformed key id");
        return false;
    }
    if (!keys_.has(*id)) {
        reply = error("key-unknown", "key " + id->text() + " is not loaded");
        return false;
    }
    out = *id;
    return true;
}

vd::secret_narrow ControlProtocol::hello(const Words& words)
{
    if (words.size() != 1)
        return bad_request("usage: hello");
    return "ok qorlex-volume 1";
}

vd::secret_narrow ControlProtocol::key(const Words& words)
{
    if (words.size() != 3)
        return bad_request("usage: key {GUID} HEX-MATERIAL");
    const auto id = Guid::parse(words[1]);
    if (!id)
        return bad_request("malformed key id");
    vd::secret_array<std::uint8_t, KeyMaterial::material_size> material;
    if (!hex_decode_into(words[2], material.data(), material.size()))
        return bad_request("key material must be 64 hexadecimal digits");
    const KeyTable::PutResult result =
        keys_.put(*id, std::span<const std::uint8_t, KeyMaterial::material_size>(material.data(), material.size()));
    // An id keeps its material until it is forgotten; files encrypted under it would not read back
    // correctly with any other.
    if (result == KeyTable::PutResult::conflict)
        return error("refused", "key " + id->text() + " is loaded with other material; forget it first");
    return result == KeyTable::PutResult::stored ? "ok" : error("busy", "too many keys loaded");
}

vd::secret_narrow ControlProtocol::forget(const Words& words)
{
    if (words.size() != 2)
        return bad_request("usage: forget {GUID}");
    const auto id = Guid::parse(words[1]);
    if (!id)
        return bad_request("malformed key id");
    return keys_.forget(*id) ? "ok" : error("key-unknown", "key " + id->text() + " is not loaded");
}

// A key that is not loaded is a normal answer, "ok no"; only a malformed request is an error.
vd::secret_narrow ControlProtocol::has_key(const Words& words)
{
    if (words.size() != 2)
        return bad_request("usage: has-key {GUID}");
    const auto id = Guid::parse(words[1]);
    if (!id)
        return bad_request("malformed key id");
    return keys_.has(*id) ? "ok yes" : "ok no";
}

vd::secret_narrow ControlProtocol::announce(const Words& words)
{
    if (words.size() != 3)
        return bad_request("usage: announce PATH {GUID}|none");
    std::string reply;
    ResolvedPath target;
    if (!resolve(words[1], target, reply))
        return reply;
    if (target.is_root || (target.exists && !S_ISREG(target.st.st_mode)))
        return error("refused", "not a file name");
    if (!target.exists && !paths_.may_create(target))
        return error("refused", "this name cannot be created");
    // Left empty, the key is still a rule: "none" announces a plain file, and an announcement is
    // consulted before any keyed creation covering the same name.
    std::optional<Guid> key;
    if (words[2] != "none") {
        Guid id;
        if (!loaded_key(words[2], id, reply))
            return reply;
        key = id;
    }
    return rules_.announce(target.slot(), key) ? "ok" : error("busy", "too many names announced");
}

vd::secret_narrow ControlProtocol::folder_begin(ControlSession& session, const Words& words)
{
    if (words.size() != 3)
        return bad_request("usage: folder-begin PATH {GUID}");
    std::string reply;
    ResolvedPath target;
    if (!resolve(words[1], target, reply))
        return reply;
    Guid id;
    if (!loaded_key(words[2], id, reply))
        return reply;
    KeyedScope scope;
    // An existing folder is matched by its backing path and covers files created directly in it;
    // anything else is one name, matched by its slot. So "/a" as a folder covers "/a/x" and its
    // siblings, while a missing "/a/x" covers itself alone.
    scope.folder = target.exists && S_ISDIR(target.st.st_mode);
    scope.target = scope.folder ? target.backing : target.slot();
    if (!scope.folder && !target.exists && !paths_.may_create(target))
        return error("refused", "this name cannot be created");
    // Keyed creations do not nest: a second folder-begin replaces the first, and one folder-end
    // then leaves none.
    rules_.begin_keyed(session.id(), std::move(scope), id);
    return "ok";
}

vd::secret_narrow ControlProtocol::folder_end(ControlSession& session, const Words& words)
{
    if (words.size() != 1)
        return bad_request("usage: folder-end");
    rules_.end_keyed(session.id());
    return "ok";
}

vd::secret_narrow ControlProtocol::query(const Words& words)
{
    if (words.size() != 2)
        return bad_request("usage: query PATH");
    std::string reply;
    ResolvedPath target;
    if (!resolve(words[1], target, reply))
        return reply;
    if (!target.exists)
        return error("not-found", "no such file or folder");
    if (S_ISDIR(target.st.st_mode)) {
        const auto key = FolderMarker::folder_key(paths_, content_, target.backing);
        return key ? "ok folder " + key->text() : "ok folder none";
    }
    if (!S_ISREG(target.st.st_mode))
        return "ok file none";
    // Reports the id recorded with the file, whether or not that key is loaded. -EIO is singled
    // out as a damaged record before from_errno would give it a general text.
    std::optional<KeyRecord> record;
    if (const int result = KeyAttribute::read_path(target.backing.c_str(), record); result != 0)
        return result == -EIO ? error("io", "damaged key record") : from_errno(result);
    return record ? "ok file " + record->key.text() : "ok file none";
}

vd::secret_narrow ControlProtocol::transform(const Words& words)
{
    if (words.size() != 4 || (words[1] != "encrypt" && words[1] != "decrypt"))
        return bad_request("usage: transform encrypt|decrypt {GUID} HEX-DATA");
    const auto id = Guid::parse(words[2]);
    if (!id)
        return bad_request("malformed key id");
    auto data = hex_decode(words[3]);
    if (!data)
        return bad_request("data must be hexadecimal");
    // The limits count decoded bytes: 16384 bytes arrive as 32768 digits, which still fit one
    // request line. XTS needs at least one full block of 16 bytes.
    if (data->size() < BufferCipher::min_size || data->size() > BufferCipher::max_size)
        return bad_request("data must be 16 to 16384 bytes");
    // Holding the shared pointer keeps the material alive even if another session forgets the key
    // during the transform.
    const auto key = keys_.find(*id);
    if (!key)
        return error("key-unknown", "key " + id->text() + " is not loaded");
    if (!BufferCipher::transform(*key, words[1] == "encrypt", data->data(), data->size()))
        return error("io", "transform failed");
    const vd::secret_narrow encoded = hex_encode_secret(data->data(), data->size());
    vd::secret_narrow reply;
    // Room for "ok " and the digits is reserved at once, so the reply need not grow while it is
    // filled: 16 bytes of data make 35 characters.
    reply.reserve(3 + encoded.size());
    reply.append("ok ").append(encoded);
    return reply;
}

vd::secret_narrow ControlProtocol::copy_info(const Words& words)
{
    if (words.size() != 3)
        return bad_request("usage: copy-info SOURCE TARGET");
    std::string reply;
    ResolvedPath from, to;
    if (!resolve(words[1], from, reply) || !resolve(words[2], to, reply))
        return reply;
    if (!from.exists || !to.exists)
        return error("not-found", "no such file or folder");
    const int result = AttributePolicy::copy_special_information(from.backing.c_str(), to.backing.c_str());
    return result == 0 ? "ok" : from_errno(result);
}

// Answers "unsupported" rather than "unknown request" once the word count fits; neither path is
// decoded or resolved.
vd::secret_narrow ControlProtocol::kldenc(const Words& words)
{
    if (words.size() != 3)
        return bad_request("usage: kldenc SOURCE TARGET");
    return error("unsupported", "this volume does not import kldenc files");
}

} // namespace qvol
