/*
 * Makes an activation context from a manifest, activates it and publishes the object through one
 * process-wide pointer. The pointer is set only once activation has succeeded, and cleared when
 * that object is destroyed.
 */
#include "qorlex_assembly.h"

namespace qorlex {

namespace {
const assembly_context* g_active = nullptr;
}  // namespace

assembly_context::~assembly_context() {
    if (g_active == this) g_active = nullptr;
}

DWORD assembly_context::activate(const std::wstring& folder) {
    folder_ = folder;
    manifest_ = folder + L"\\" QORLEX_ASSEMBLY_NAME L".manifest";
    ACTCTXW request{};
    request.cbSize = sizeof request;
    // The manifest's files are named relative to the installation folder, wherever the caller runs from.
    request.dwFlags = ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
    request.lpSource = manifest_.c_str();
    request.lpAssemblyDirectory = folder_.c_str();
    context_.reset(CreateActCtxW(&request));
    if (!context_) return GetLastError();
    activation_ = std::make_unique<vd::actctx_activation>(context_.get());
    if (!activation_->active()) {
        // Read before reset, which may change the last error; zero is replaced because 0 means
        // success to the caller.
        const DWORD error = GetLastError();
        activation_.reset();
        return error ? error : ERROR_SXS_CANT_GEN_ACTCTX;
    }
    g_active = this;
    return 0;
}

const assembly_context* active_assembly() { return g_active; }

}  // namespace qorlex
