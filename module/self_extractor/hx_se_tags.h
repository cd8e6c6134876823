#pragma once
// DLP tag calls of the build and the stub. A failing service surfaces as an exception from the wrapper;
// here it becomes a failing status, so that a tag failure only ever loses tags.
#include "qor_dlp.h"
#include "qor_dlp_tags.h"

namespace hx_se {

HRESULT get_tags(QOR_dlp& dlp, const wchar_t* path, QOR_dlp_tags& tags);
HRESULT set_tags(QOR_dlp& dlp, const wchar_t* path, const QOR_dlp_tags& tags);
HRESULT merge_tags(QOR_dlp& dlp, const QOR_dlp_tags& source, QOR_dlp_tags& target);

}  // namespace hx_se
