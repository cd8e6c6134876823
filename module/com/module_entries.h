#pragma once
// The DLL's entry points, kept in a library so unit tests can drive them directly.
#include "vd_win.h"

extern "C" {
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out);
HRESULT WINAPI DllCanUnloadNow();
HRESULT WINAPI DllRegisterServer();
HRESULT WINAPI DllUnregisterServer();
}

// The safe-boot query, replaceable so tests can play a fail-safe boot (Wine always answers 0).
using system_metrics_function = int(WINAPI*)(int);
void set_system_metrics_function(system_metrics_function f);

// Registers the readable names of the identifiers, each once per process, in the fixed order.
void register_interface_names();
