#include "dl_control_channel.h"

#include "vd_string.h"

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

std::unique_ptr<DL_control_channel> DL_control_channel::open(wchar_t drive) {
    const wchar_t name[] = {drive, L':', L'\\', L'.', L'q', L'o', L'r', L'l', L'e', L'x', L'-', L'c',
                            L'o', L'n', L't', L'r', L'o', L'l', 0};
    vd::unique_file file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    auto channel = std::unique_ptr<DL_control_channel>(new DL_control_channel(std::move(file)));
    if (!channel->ask("hello").ok) return nullptr;
    return channel;
}


DL_reply DL_control_channel::ask(std::string request) {
    append_wiping(request, "\n", 1);
    DWORD written = 0;
    const BOOL sent = WriteFile(file_.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
    vd::wipe(request.data(), request.size());
    if (!sent || written != request.size()) return no_answer();
    std::string line;
    char buffer[4096];
    DL_reply reply = no_answer();
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file_.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        append_wiping(line, buffer, got);
        const size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            reply = parse(line);
            break;
        }
        if (line.size() > 1 << 20) break;
    }
    vd::wipe(line.data(), line.size());
    vd::wipe(buffer, sizeof buffer);
    return reply;
}
