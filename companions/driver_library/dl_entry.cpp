// The DLL's class table: the driver library's one class, served by the companions' in-process frame.
#include "dl_driver.h"
#include "inproc_server.h"

namespace {

const inproc_server::class_entry g_classes[] = {
    {&CLSID_HX_driver_library, L"Qorlex driver communication library", inproc_server::create<DL_driver>},
};

}  // namespace

const inproc_server::server_definition inproc_server::this_server = {g_classes, DL_driver::live_objects, nullptr};
