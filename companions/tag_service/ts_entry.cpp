// The DLL's class table: the tag service's one class, served by the companions' in-process frame and
// registered under HKLM\SOFTWARE\Classes\CLSID.
#include "inproc_server.h"
#include "ts_service.h"

namespace {

const inproc_server::class_entry g_classes[] = {
    {&CLSID_QOR_tag_service, L"Qorlex data-loss-prevention tag service", inproc_server::create<TS_service>},
};

}  // namespace

const inproc_server::server_definition inproc_server::this_server = {g_classes, TS_service::live_objects, nullptr};
