#include "dl_control_channel.h"

#include "vd_string.h"

#include <cstring>

namespace {

DL_reply no_answer() {
    DL_reply reply;
    reply.error = "no-answer";
    return reply;
}

DL_reply parse(const std::string& line) {
    DL_reply reply;
    if (line == "ok") {
        reply.ok = true;
    } else if (line.rfind("ok ", 0) == 0) {
        reply.ok = true;
        reply.data = line.substr(3);
    } else if (line.rfind("error ", 0) == 0) {
        const std::string rest = line.substr(6);
        reply.error = rest.substr(0, rest.find(' '));
    } else {
        reply.error = "garbled";
    }
    return reply;
}

// Requests and replies may carry key material or a buffer's content: every buffer that held one is
// wiped before it is released, also when a string has to grow.
void append_wiping(std::string& to, const char* data, size_t size) {
    if (to.size() + size > to.capacity()) {
        std::string grown;
        grown.reserve(2 * (to.size() + size));
        grown.append(to);
        vd::wipe(to.data(), to.size());
        to.swap(grown);
    }
    to.append(data, size);
}

}  // namespace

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
    std::memcpy(text_ + 1, k_tail, sizeof k_tail);
}

std::unique_ptr<DL_control_channel> DL_control_channel::open(wchar_t drive) {
    const DL_control_file_name name(drive);
    vd::unique_file file(CreateFileW(name.get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    auto channel = std::unique_ptr<DL_control_channel>(new DL_control_channel(std::move(file)));
    if (!channel->ask("hello").ok) return nullptr;
    return channel;
}


DL_reply DL_control_channel::ask(std::string request) {
    std::vector<std::string> one;
    one.push_back(std::move(request));
    return ask_all(std::move(one)).front();
}

std::vector<DL_reply> DL_control_channel::ask_all(std::vector<std::string> requests) {
    std::vector<DL_reply> replies(requests.size(), no_answer());
    if (requests.empty()) return replies;
    std::string batch;
    for (std::string& request : requests) {
        append_wiping(batch, request.data(), request.size());
        append_wiping(batch, "\n", 1);
        vd::wipe(request.data(), request.size());
    }
    std::lock_guard<vd::srw_lock> hold(exchange_);
    DWORD written = 0;
    const BOOL sent = WriteFile(file_.get(), batch.data(), static_cast<DWORD>(batch.size()), &written, nullptr);
    const bool whole = sent && written == batch.size();
    vd::wipe(batch.data(), batch.size());
    if (!whole) {
        broken_ = true;
        return replies;
    }
    std::string pending;
    size_t at = 0;  // where the first reply not yet parsed begins
    char buffer[4096];
    size_t answered = 0;
    while (answered < replies.size()) {
        size_t end;
        while (answered < replies.size() && (end = pending.find('\n', at)) != std::string::npos) {
            std::string line = pending.substr(at, end - at);
            replies[answered++] = parse(line);
            vd::wipe(line.data(), line.size());
            at = end + 1;
        }
        if (answered == replies.size()) break;
        if (pending.size() - at > 1 << 20) break;
        DWORD got = 0;
        if (!ReadFile(file_.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) {
            broken_ = true;
            break;
        }
        append_wiping(pending, buffer, got);
    }
    vd::wipe(pending.data(), pending.size());
    vd::wipe(buffer, sizeof buffer);
    return replies;
}
