/*
 * Implements the driver library's COM object by turning calls into request lines for a protected
 * volume. A path or handle is first resolved to a drive and a path on that volume, volumes_
 * supplies the channel for the drive, and the reply's words become an HRESULT. Key material comes
 * from the key store and is passed to a volume when its channel is first used. The interface calls
 * that use the object's state hold mutex_ while they run, and the private helpers count on that.
 */
#include "dl_driver.h"

#include "dl_key_record.h"
#include "vd_path.h"
#include "vd_string.h"

#include <new>
#include <utility>

namespace {

std::atomic<long> g_objects{0};

// The interface methods are noexcept, so an exception leaving one would end the process. Their
// bodies run in here, where it becomes an HRESULT instead.
template <typename F>
HRESULT guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// A request that ends in the hex form of secret bytes (key material, a buffer to transform), built in a
// zeroing text that the channel takes over.
vd::secret_narrow request_with_hex(const std::string& head, const BYTE* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    vd::secret_narrow out;
    out.reserve(head.size() + size * 2 + 1);  // room for the line feed the channel appends
    out.append(head);
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xA7 becomes "a7".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text must have exactly two digits for each byte expected, in either case; "a7" gives 10 << 4
// | 7, which is 167.
bool unhex(std::string_view text, BYTE* out, size_t size) {
    if (text.size() != size * 2) return false;
    for (size_t i = 0; i < size; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<BYTE>(hi << 4 | lo);
    }
    return true;
}

// At this limit a transformed buffer comes back as 32768 hex digits. That takes several reads of
// the channel's 4096-byte buffer but stays well below its limit for a line.
constexpr DWORD max_buffer = 16384;
constexpr DWORD min_buffer = 16;
const HRESULT key_not_in_store = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
const HRESULT no_volume = HRESULT_FROM_WIN32(ERROR_NOT_READY);

}  // namespace

// The callback captures this, which holds because volumes_ is a member and does not outlive the
// object.
DL_driver::DL_driver() : volumes_([this](DL_control_channel& channel) { hand_over_keys(channel); }) {
    ++g_objects;
}

DL_driver::~DL_driver() {
    --g_objects;
}

long DL_driver::live_objects() noexcept {
    return g_objects.load();
}

// The object has a single interface, so both accepted ids give the same pointer. out is nulled
// before the check, so a refused id leaves no stale pointer behind.
HRESULT STDMETHODCALLTYPE DL_driver::QueryInterface(REFIID iid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_HX_driver_library_i)) return E_NOINTERFACE;
    *out = static_cast<HX_driver_library_i*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE DL_driver::AddRef() noexcept {
    return ++refs_;
}

// The count is kept in a local because refs_ is gone once the object has deleted itself.
ULONG STDMETHODCALLTYPE DL_driver::Release() noexcept {
    const ULONG count = --refs_;
    if (count == 0) delete this;
    return count;
}

// Fetched when first needed and then kept, so the calls of one object work with the same store
// instance.
const DL_key_store& DL_driver::store() {
    if (!store_) store_ = DL_key_store::current();
    return *store_;
}

void DL_driver::hand_over_keys(DL_control_channel& channel) {
    // The volume keeps a key's material until it is told to forget it, so most objects find every key
    // there already: asking costs one exchange, while reading a secret back from the store's protected
    // form costs far more. Only the keys the volume lacks are read and handed over.
    const std::vector<GUID> ids = store().keys();
    // The replies come back in the order of the questions, which lets hand_over_missing match
    // held[i] to ids[i].
    hand_over_missing(channel, ids, channel.ask_all(key_questions(ids)));
}

std::vector<vd::secret_narrow> DL_driver::key_questions(const std::vector<GUID>& ids) const {
    std::vector<vd::secret_narrow> questions;
    for (const GUID& id : ids) questions.push_back("has-key " + dl_key::text(id));
    return questions;
}

// A key counts as held only if the volume said "yes". An error, no answer or a missing entry makes
// it count as lacking, so in doubt it is sent again.
void DL_driver::hand_over_missing(DL_control_channel& channel, const std::vector<GUID>& ids,
                                  const std::vector<DL_reply>& held) {
    // Handed over a batch at a time: once the volume answers that it holds as many keys as it can, the
    // keys after that one would all be refused the same way, and reading each one's secret back from the
    // store's protected form (the costly part) would be wasted, on every object, with a large store.
    constexpr size_t batch = 64;
    std::vector<vd::secret_narrow> requests;
    // Sends what is gathered; false when the volume holds no more keys.
    auto send = [&] {
        if (requests.empty()) return true;
        const std::vector<DL_reply> replies = channel.ask_all(std::move(requests));
        // The vector was moved from, so its state is unspecified until clear makes it usable for
        // the next batch.
        requests.clear();
        // Only "busy" stops the handover; a key refused for another reason does not keep the later
        // ones from being sent.
        for (const DL_reply& reply : replies)
            if (!reply.ok && reply.error == "busy") return false;
        return true;
    };
    // With 130 keys lacking, two batches of 64 go out inside the loop and the last 2 in the send
    // after it. A key whose material the store cannot give is passed over.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i < held.size() && held[i].ok && held[i].data == "yes") continue;
        DL_key_store::material_bytes material{};
        if (store().material(ids[i], material))
            requests.push_back(request_with_hex("key " + dl_key::text(ids[i]) + " ", material.data(), material.size()));
        if (requests.size() >= batch && !send()) return;
    }
    send();
}

// Null means either that the path could not be located or that its drive has no channel. where can
// be used whenever the result is not null.
DL_control_channel* DL_driver::volume_of(const wchar_t* path, DL_location& where) {
    if (!DL_volume_path::locate(path, where)) return nullptr;
    return volumes_.channel(where.drive);
}

// False means that there is no protected volume and reply is untouched. True only says that the
// volume was asked; the reply itself may still be an error.
bool DL_driver::query(const DL_location& where, DL_reply& reply) {
    // Unlike channel(), this leaves the handover of keys to the caller, so on first use the key
    // questions and the query can share one exchange.
    const DL_volumes::channel_use use = volumes_.channel_unprepared(where.drive);
    DL_control_channel* channel = use.channel;
    if (!channel) return false;
    std::string request = "query " + where.volume_path;
    if (!use.first_use) {
        reply = channel->ask(std::move(request));
        return true;
    }
    const std::vector<GUID> ids = store().keys();
    std::vector<vd::secret_narrow> requests = key_questions(ids);
    requests.push_back(std::move(request));
    std::vector<DL_reply> replies = channel->ask_all(std::move(requests));
    // The query was added last, so its reply is at the back: with 3 keys there are 4 replies and
    // replies[3] is the query's. Once it is removed, the rest line up with ids again.
    reply = replies.back();
    replies.pop_back();
    hand_over_missing(*channel, ids, replies);
    return true;
}

// A reply that is ok but names no key gives S_FALSE. A null record asks only whether there is a
// key; otherwise the caller gets a new record, to be given back through free_key_record.
HRESULT DL_driver::file_key(const DL_reply& reply, HX_key_id_record** record) {
    if (!reply.ok) return reply.status();
    GUID id{};
    if (reply.data.rfind("file ", 0) != 0 || !dl_key::parse(reply.data.substr(5), id)) return S_FALSE;
    if (record) {
        *record = dl_key::allocate(id);
        if (!*record) return E_OUTOFMEMORY;
    }
    return S_OK;
}

// path is optional, and whether its volume could be reached does not affect the result: S_OK says
// that the store has the key.
HRESULT STDMETHODCALLTYPE DL_driver::load_key(const HX_key_id_record* key, const wchar_t* path, DWORD, DWORD) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        GUID id{};
        if (!dl_key::guid_of(key, id)) return E_INVALIDARG;
        DL_key_store::material_bytes material{};
        const bool found = store().material(id, material);
        if (!found) return key_not_in_store;
        DL_location where;
        if (path) volume_of(path, where);  // opening the channel hands the store's keys to the volume
        return S_OK;
    });
}

// S_FALSE is a success code too, so a caller has to compare with S_OK; SUCCEEDED would also accept
// a key that is not there.
HRESULT STDMETHODCALLTYPE DL_driver::is_key_available(const GUID* key, DWORD, DWORD) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (!key) return E_POINTER;
        DL_key_store::material_bytes material{};
        const bool found = store().material(*key, material);
        return found ? S_OK : S_FALSE;
    });
}

void DL_driver::unlisted(unsigned position) noexcept {
    contract_refusal::refuse_position(L"DL_driver", position, L"the driver library's interface");
}

// S_OK alone does not mean that a key was found: key is written only when the reply carries a key
// id.
HRESULT STDMETHODCALLTYPE DL_driver::get_folder_key(const wchar_t* path, HX_key_id_record* key, DWORD) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (!key) return E_POINTER;
        if (!path) return E_INVALIDARG;
        DL_location where;
        DL_reply reply;
        if (!DL_volume_path::locate(path, where) || !query(where, reply)) return S_OK;  // folders elsewhere have no key
        if (!reply.ok) return reply.status();
        // The volume answered, but for something other than a folder.
        if (reply.data.rfind("folder ", 0) != 0) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
        GUID id{};
        if (dl_key::parse(reply.data.substr(7), id)) dl_key::fill(key, id);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE DL_driver::get_handle_key(HANDLE file, HX_key_id_record** record) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (record) *record = nullptr;
        if (file == nullptr || file == INVALID_HANDLE_VALUE) return E_HANDLE;
        DL_location where;
        // Anything but S_OK is passed on as it is, success codes included, because where is only
        // relied on after S_OK.
        if (const HRESULT located = DL_volume_path::locate(file, where); located != S_OK) return located;
        DL_reply reply;
        return query(where, reply) ? file_key(reply, record) : S_FALSE;
    });
}

HRESULT STDMETHODCALLTYPE DL_driver::get_file_key(const wchar_t* path, HX_key_id_record** record) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (!record) return E_POINTER;
        *record = nullptr;
        if (!path) return E_INVALIDARG;
        DL_location where;
        DL_reply reply;
        if (DL_volume_path::locate(path, where) && query(where, reply)) return file_key(reply, record);
        // Off the protected volumes a file has no key, but a path that does not exist should still
        // fail. Reading the attributes tells the two apart and supplies the error code.
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(GetLastError());
        return S_FALSE;
    });
}

// A key that yields no id means a file without a key. That is announced as "none" on a protected
// volume and needs no action elsewhere.
HRESULT STDMETHODCALLTYPE DL_driver::set_new_file_key(const wchar_t* name, const HX_key_id_record* key) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (!name) return E_INVALIDARG;
        GUID id{};
        const bool keyed = dl_key::guid_of(key, id);
        DL_location where;
        DL_control_channel* channel = volume_of(name, where);
        if (!channel) return keyed ? E_INVALIDARG : S_OK;  // only the protected volume encrypts
        if (keyed) {
            // The key is looked up before anything is announced, so the volume is not told of a
            // key that the store lacks.
            DL_key_store::material_bytes material{};
            const bool found = store().material(id, material);
            if (!found) return key_not_in_store;
        }
        return channel->ask("announce " + where.volume_path + " " + (keyed ? dl_key::text(id) : "none")).status();
    });
}

// Takes no lock, since it touches only the record and none of the object's state.
HRESULT STDMETHODCALLTYPE DL_driver::free_key_record(HX_key_id_record* record) noexcept {
    dl_key::release(record);
    return S_OK;
}

// The key id is checked before the length, so an empty buffer succeeds only with a usable id. The
// result replaces the buffer's content.
HRESULT STDMETHODCALLTYPE DL_driver::transform_buffer(BYTE* buffer, DWORD length, const HX_key_id_record* key,
                                                       DWORD encrypt) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        GUID id{};
        if (!dl_key::guid_of(key, id)) return E_INVALIDARG;
        if (length == 0) return S_OK;
        if (!buffer) return E_POINTER;
        if (length < min_buffer || length > max_buffer) return E_INVALIDARG;
        DL_key_store::material_bytes material{};
        const bool found = store().material(id, material);
        if (!found) return key_not_in_store;
        // A bare buffer belongs to no path, so there is no drive to choose by and the first fixed
        // volume does the work.
        DL_control_channel* channel = volumes_.first_fixed_volume();
        if (!channel) return no_volume;
        vd::secret_narrow request = request_with_hex(
            std::string("transform ") + (encrypt ? "encrypt " : "decrypt ") + dl_key::text(id) + " ", buffer, length);
        DL_reply reply = channel->ask(std::move(request));
        HRESULT status = reply.status();
        // The reply has to be as long as the buffer: 16 bytes need exactly 32 digits, and any
        // other length is reported as invalid data.
        if (SUCCEEDED(status) && !unhex(reply.data, buffer, length)) status = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        return status;
    });
}

HRESULT STDMETHODCALLTYPE DL_driver::copy_special_information(const wchar_t* source, const wchar_t* target,
                                                               DWORD) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (!source || !target) return E_INVALIDARG;
        DL_location from, to;
        DL_control_channel* source_volume = volume_of(source, from);
        DL_control_channel* target_volume = volume_of(target, to);
        if (!source_volume && !target_volume) return S_OK;  // nothing special about files elsewhere
        // Also covers the case where just one side is on a protected volume, as its channel then
        // differs from null. One request can only name two paths on the same volume.
        if (source_volume != target_volume) return S_FALSE;
        return source_volume->ask("copy-info " + from.volume_path + " " + to.volume_path).status();
    });
}

// drive counts from 0 for A, so 2 is C and 25 is Z. The answer comes from the key store and no
// volume is asked. flag is 1 only when key was filled.
HRESULT STDMETHODCALLTYPE DL_driver::get_volume_key(DWORD drive, HX_key_id_record* key, DWORD* flag) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (flag) *flag = 0;
        if (!key) return E_POINTER;
        if (drive > 25) return E_INVALIDARG;
        GUID id{};
        if (!store().volume_key(static_cast<wchar_t>(L'A' + drive), id)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        dl_key::fill(key, id);
        if (flag) *flag = 1;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE DL_driver::begin_keyed_creation(const wchar_t* path, const HX_key_id_record* key,
                                                           DWORD) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        GUID id{};
        if (!path || !dl_key::guid_of(key, id)) return E_INVALIDARG;
        DL_location where;
        // The keyed creation is a session of its own, which the object's release ends.
        DL_control_channel* channel = volume_of(path, where) ? volumes_.own_channel(where.drive) : nullptr;
        if (!channel) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        DL_key_store::material_bytes material{};
        const bool found = store().material(id, material);
        if (!found) return key_not_in_store;
        const HRESULT status = channel->ask("folder-begin " + where.volume_path + " " + dl_key::text(id)).status();
        if (FAILED(status)) return status;
        // The old session is ended only after the new one has begun, so a failed begin leaves it
        // running. On the same channel nothing is sent, as "folder-end" would end the session just
        // begun.
        if (keyed_channel_ && keyed_channel_ != channel) keyed_channel_->ask("folder-end");
        keyed_channel_ = channel;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE DL_driver::end_keyed_creation() noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        // The member is cleared before the request is sent, so the session is forgotten even if
        // the volume reports an error. Without an open session, as on a second call, this is S_OK.
        if (DL_control_channel* channel = std::exchange(keyed_channel_, nullptr)) return channel->ask("folder-end").status();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE DL_driver::hand_over_kldenc(const VD_path* source, const VD_path* target) noexcept {
    return guarded([&] {
        std::lock_guard lock(mutex_);
        if (!source || !target || source->is_null() || target->is_null()) return E_INVALIDARG;
        DL_location from, to;
        DL_control_channel* channel = volume_of(source->get_string(), from);
        // The request goes over the source's channel, so the source has to be on a protected
        // volume; for the target it is enough that it can be located.
        if (!channel || !DL_volume_path::locate(target->get_string(), to)) return E_NOTIMPL;
        return channel->ask("kldenc " + from.volume_path + " " + to.volume_path).status();
    });
}
