// Encrypted attachments: creation and extraction.
#include "hx_automation_impl.h"

#include "hx_attachment_factory.h"
#include "hx_attachment_reader.h"
#include "hx_user_guided.h"
#include "vd_com_boundary.h"
#include "vd_file_type.h"
#include "vd_path.h"
#include "vd_trace.h"

#include <vector>

STDMETHODIMP HX_automation_impl::create_attachment(LPCWSTR source, LPCWSTR destination_folder, const GUID* key_id,
                                                   BSTR* file_name) noexcept {
    static constexpr wchar_t name[] = L"HX_automation_impl::create_attachment";
    return vd::com_boundary(name, [&]() -> HRESULT {
        VD_trace::enter(name);
        if (file_name) *file_name = nullptr;
        const VD_path source_path(source ? source : L"");
        if (!source_path.exists()) return VD_trace::message(name, L"File is missing. Doing nothing!\n"), 2;
        const VD_path folder(destination_folder ? destination_folder : L"");
        if (!folder.exists() || folder.is_file())
            return VD_trace::message(name, L"Destination folder is missing. Doing nothing!\n"), 3;

        // A device name ("NUL", "COM1", "aux.txt") in any folder passes for an existing file.
        if (vd::kind_of(source_path.get_string()) == vd::opened_kind::device)
            return VD_trace::message(name, L"Path is not a file!\n"), 1;

        VD_path wanted(folder);
        wanted.append_component((source_path.get_base_name() + L".vda").get_string());
        const VD_path target = wanted.make_unique();
        if (target.is_empty()) return 1;

        // Without a key the user chooses one through the shell extension.
        if (!key_id) return user_guided_attachment(name, source_path, target, file_name);

        HX_attachment_factory factory;
        std::vector<HX_key_id> keys(1);
        keys[0].set_guid(*key_id);
        if (!factory.add_protection_keys(keys)) return VD_trace::message(name, L"Failed to add protection key!\n"), 1;
        // The factory takes the name as it creates the file: the one chosen above, or the next free one
        // when another program put a file there meanwhile.
        VD_path written;
        if (!factory.set_file(source_path) || !factory.serialize(wanted, &written))
            return VD_trace::message(name, L"Failed to serialize the attachment!\n"), 1;
        if (file_name) *file_name = written.get_file_name().to_bstr();
        return 0;
    });
}

// Runs the reader over the attachment and judges success by the path it returns: null, or a path
// where nothing exists, becomes E_FAIL.
STDMETHODIMP HX_automation_impl::extract_attachment(LPCWSTR attachment, LPCWSTR output_folder,
                                                    BSTR* written_path) noexcept {
    static constexpr wchar_t name[] = L"HX_automation_impl::extract_attachment";
    return vd::com_boundary(name, [&]() -> HRESULT {
        VD_trace::enter(name);
        if (!attachment || !output_folder) return E_INVALIDARG;
        HX_attachment_reader reader;
        reader.set_file(VD_path(attachment));
        const VD_path* written = reader.deserialize(output_folder);
        if (!written || !written->exists()) return E_FAIL;
        // The path is copied into a BSTR while the reader that returned it is still alive.
        if (written_path) *written_path = written->get_full_path().to_bstr();
        return S_OK;
    });
}
