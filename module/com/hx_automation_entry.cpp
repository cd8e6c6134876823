#include "hx_automation_entry.h"

#include "hx_identifiers.h"
#include "vd_guid.h"
#include "vd_module.h"
#include "vd_path.h"

VD_string HX_automation_entry::server_path() {
    VD_path module(get_module_instance());
    VD_path folder = module.get_parent();
    folder.append_component(L"QorlexAutomation.dll");
    return folder;
}

HX_automation_entry::HX_automation_entry() {
    const VD_string server = server_path();
    add(std::make_unique<VD_reg_com_entry>(0, CLSID_HxAutomation, VD_string(L"HxAutomation"), server));
    // Given in mixed case; the registry key is written from the parsed value, in upper case.
    const VD_guid dlp(L"{98A7F0A4-F45E-4b3d-8F02-5441F855AAD3}");
    add(std::make_unique<VD_reg_com_entry>(0, *dlp.get_guid(), VD_string(L"HxAutomationDlp"), server));
}
