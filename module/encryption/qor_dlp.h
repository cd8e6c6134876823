#pragma once
// Data-loss-prevention tags of files through the tag service, which may be absent. Each operation
// answers 0 on success and 1 when there is no service (nothing done); any other non-negative value
// is the service's own answer. A failing HRESULT from an installed service raises HX_com_error.
#include "qor_dlp_service.h"
#include "qor_dlp_tags.h"
#include "vd_handle.h"

#include <memory>

class QOR_dlp_impl {
public:
    // Instantiates the service (COM initialised for the object's lifetime); without it every
    // operation answers 1.
    QOR_dlp_impl();
    virtual ~QOR_dlp_impl();
    QOR_dlp_impl(const QOR_dlp_impl&) = delete;
    QOR_dlp_impl& operator=(const QOR_dlp_impl&) = delete;

    bool available() const { return available_; }
    HRESULT get_file_tags(const wchar_t* path, QOR_dlp_tags& tags);
    HRESULT set_file_tags(const wchar_t* path, const QOR_dlp_tags& tags);
    HRESULT merge_file_tags(const QOR_dlp_tags& source, QOR_dlp_tags& target);

private:
    vd::com_init com_;
    vd::com_ptr<QOR_tag_service_i> service_;
    bool available_ = false;
};

class QOR_dlp {
public:
    QOR_dlp();
    virtual ~QOR_dlp();
    QOR_dlp(const QOR_dlp&) = delete;
    QOR_dlp& operator=(const QOR_dlp&) = delete;

    HRESULT get_file_tags(const wchar_t* path, QOR_dlp_tags& tags);
    HRESULT set_file_tags(const wchar_t* path, const QOR_dlp_tags& tags);
    // Merges the source's tags into the target's.
    HRESULT merge_file_tags(const QOR_dlp_tags& source, QOR_dlp_tags& target);

private:
    std::unique_ptr<QOR_dlp_impl> impl_;
};
