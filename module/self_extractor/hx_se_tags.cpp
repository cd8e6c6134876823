/*
 * Each call runs as a lambda inside one shared template, which passes the service's own HRESULT
 * through and turns exceptions other than std::bad_alloc into E_FAIL.
 */
#include "hx_se_tags.h"

#include <new>

namespace hx_se {

namespace {

template <typename F>
HRESULT guarded(F&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        // Caught ahead of the catch-all and rethrown: running out of memory must not pass for lost
        // tags.
        throw;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

HRESULT get_tags(QOR_dlp& dlp, const wchar_t* path, QOR_dlp_tags& tags) {
    return guarded([&] { return dlp.get_file_tags(path, tags); });
}

HRESULT set_tags(QOR_dlp& dlp, const wchar_t* path, const QOR_dlp_tags& tags) {
    return guarded([&] { return dlp.set_file_tags(path, tags); });
}

HRESULT merge_tags(QOR_dlp& dlp, const QOR_dlp_tags& source, QOR_dlp_tags& target) {
    return guarded([&] { return dlp.merge_file_tags(source, target); });
}

}  // namespace hx_se
