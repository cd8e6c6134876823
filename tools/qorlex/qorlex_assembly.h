#pragma once
// --no-registry: the product's classes found through its side-by-side assembly instead of the registry.
// An activation context made from the assembly manifest in the client's own folder stays active on the
// calling thread for the whole command, so every class the module creates in the call (core service,
// driver library, tag service, shell extension) resolves there too, threads the module starts included.
#include "vd_handle.h"

#include <memory>
#include <string>

namespace qorlex {

class assembly_context {
public:
    assembly_context() = default;
    ~assembly_context();
    assembly_context(const assembly_context&) = delete;
    assembly_context& operator=(const assembly_context&) = delete;

    // Makes the context from FOLDER\<assembly>.manifest and activates it; 0, or the Win32 error.
    DWORD activate(const std::wstring& folder);
    const std::wstring& manifest() const noexcept { return manifest_; }
    bool active() const noexcept { return activation_ && activation_->active(); }

private:
    std::wstring manifest_;
    std::wstring folder_;  // CreateActCtxW keeps pointers to the texts it was given
    // Declared in this order so the activation ends before the context is released.
    vd::unique_actctx context_;
    std::unique_ptr<vd::actctx_activation> activation_;
};

// The context of this run, or null when the classes come from the registry.
const assembly_context* active_assembly();

}  // namespace qorlex
