/*
 * Exchanges request lines for reply lines over one open control file. A channel is handed out only
 * once the volume has answered a greeting. A single request is a batch of one: all requests go out
 * in one write, and reading goes on until each has its line or the volume stops answering. Replies
 * are matched to requests by order alone, so the lock spans the write and all the reads.
 */
#include "dl_control_channel.h"

#include "vd_string.h"

#include <cstring>

namespace {

DL_reply no_answer() {
    DL_reply reply;
    reply.error = "no-answer";
    return reply;
}

// "error busy now" gives the error word "busy"; without a second space the whole rest is the word.
DL_reply parse(std::string_view line) {
    DL_reply reply;
    if (line == "ok") {
        reply.ok = true;
    } else if (line.rfind("ok ", 0) == 0) {
        reply.ok = true;
        reply.data = line.substr(3);
    } else if (line.rfind("error ", 0) == 0) {
        const std::string_view rest = line.substr(6);
        reply.error = std::string(rest.substr(0, rest.find(' ')));
    } else {
        reply.error = "garbled";
    }
    return reply;
}

}  // namespace

// Words not listed, "no-answer" and "garbled" among them, count as a volume that is not ready.
HRESULT DL_reply::status() const {
    if (ok) return S_OK;
    if (error == "not-found") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (error == "refused" || error == "bad-request" || error == "too-long") return E_INVALIDARG;
    if (error == "key-unknown") return NTE_BAD_KEY;
    if (error == "busy") return E_OUTOFMEMORY;
    if (error == "unsupported") return E_NOTIMPL;
    return HRESULT_FROM_WIN32(ERROR_NOT_READY);
}

DL_control_file_name::DL_control_file_name(wchar_t drive) noexcept {
    text_[0] = drive;
    // sizeof counts the terminator too, so the name ends properly.
    std::memcpy(text_ + 1, k_tail, sizeof k_tail);
}

std::unique_ptr<DL_control_channel> DL_control_channel::open(wchar_t drive) {
    const DL_control_file_name name(drive);
    vd::unique_file file(CreateFileW(name.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    // The constructor is private, so make_unique could not call it.
    auto channel = std::unique_ptr<DL_control_channel>(new DL_control_channel(std::move(file)));
    if (!channel->ask("hello").ok) return nullptr;
    return channel;
}


DL_reply DL_control_channel::ask(vd::secret_narrow request) {
    std::vector<vd::secret_narrow> one;
    one.push_back(std::move(request));
    return ask_all(std::move(one)).front();
}

// Requests and replies may carry key material or a buffer's content: every buffer that holds one is a
// zeroing text, so nothing is released unzeroed, also when a text grows.
std::vector<DL_reply> DL_control_channel::ask_all(std::vector<vd::secret_narrow> requests) {
    // Every slot starts as "no-answer", so leaving early still gives one reply per request, and
    // ask can take front().
    std::vector<DL_reply> replies(requests.size(), no_answer());
    if (requests.empty()) return replies;
    vd::secret_narrow batch;
    for (vd::secret_narrow& request : requests) {
        batch += request;
        batch += '\n';
        request.clear();
    }
    std::lock_guard<vd::srw_lock> hold(exchange_);
    DWORD written = 0;
    const BOOL sent = WriteFile(file_.get(), batch.data(), static_cast<DWORD>(batch.size()), &written, nullptr);
    // A short write counts as a failure, since some requests would never be answered.
    const bool whole = sent && written == batch.size();
    batch.clear();
    if (!whole) {
        broken_ = true;
        return replies;
    }
    vd::secret_narrow pending;
    size_t at = 0;  // where the first reply not yet parsed begins
    char buffer[4096];
    const vd::zero_scope zero_buffer(buffer);
    size_t answered = 0;
    while (answered < replies.size()) {
        size_t end;
        while (answered < replies.size() && (end = pending.find('\n', at)) != std::string::npos) {
            replies[answered++] = parse(pending.view().substr(at, end - at));
            at = end + 1;
        }
        if (answered == replies.size()) break;
        // Gives up on a line that passes 1 MiB without a line feed, which bounds the memory used.
        if (pending.size() - at > 1 << 20) break;
        DWORD got = 0;
        if (!ReadFile(file_.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) {
            broken_ = true;
            break;
        }
        pending.append(buffer, got);
    }
    return replies;
}
