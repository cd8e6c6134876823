#pragma once
// Registry entries that install and uninstall themselves. A list installs in order, stopping at the
// first failure, and uninstalls in reverse order, going on after failures.
#include "vd_string.h"
#include "vd_win.h"

#include <memory>
#include <vector>

class VD_reg_entry {
public:
    VD_reg_entry(DWORD view, HKEY root) : view_(view), root_(root) {}
    virtual LONG install() = 0;
    virtual LONG uninstall() = 0;
    virtual VD_reg_entry* clone() const = 0;  // null when memory runs out
    virtual ~VD_reg_entry() = default;

    // A server's DllRegisterServer and DllUnregisterServer answers for these entries: S_OK, or
    // E_UNEXPECTED after a failure.
    HRESULT register_server() { return install() != 0 ? E_UNEXPECTED : S_OK; }
    HRESULT unregister_server() { return uninstall() != 0 ? E_UNEXPECTED : S_OK; }

    // Shared operations; each returns the Windows error code and writes its own trace lines.
    static LONG create_key(DWORD view, HKEY root, const wchar_t* path, HKEY* out, DWORD volatile_key);
    static LONG open_key(DWORD view, HKEY root, const wchar_t* path, HKEY* out, DWORD read_only);
    static LONG delete_key(DWORD view, HKEY root, const wchar_t* path);

protected:
    DWORD view_;
    HKEY root_;
};

class VD_reg_key_tree_entry : public VD_reg_entry {
public:
    VD_reg_key_tree_entry(DWORD view, HKEY root, const VD_string& path) : VD_reg_entry(view, root), path_(path) {}
    LONG install() override;
    LONG uninstall() override;
    VD_reg_entry* clone() const override;

private:
    LONG delete_tree(HKEY root, const wchar_t* path);
    VD_string path_;
};

class VD_reg_sz_entry : public VD_reg_entry {
public:
    VD_reg_sz_entry(DWORD view, HKEY root, const VD_string& key, const VD_string& name, const VD_string& data)
        : VD_reg_entry(view, root), key_(key), name_(name), data_(data) {}
    LONG install() override;
    LONG uninstall() override;
    VD_reg_entry* clone() const override;

private:
    VD_string key_;
    VD_string name_;
    VD_string data_;
};

class VD_reg_entries : public VD_reg_entry {
public:
    VD_reg_entries() : VD_reg_entry(0, nullptr) {}
    LONG install() override;
    LONG uninstall() override;
    VD_reg_entry* clone() const override;
    ~VD_reg_entries() override = default;

    void add(std::unique_ptr<VD_reg_entry> entry) { entries_.push_back(std::move(entry)); }
    size_t size() const { return entries_.size(); }

private:
    std::vector<std::unique_ptr<VD_reg_entry>> entries_;
};

// The four entries of one in-process COM class under HKLM\SOFTWARE\Classes\CLSID.
class VD_reg_com_entry : public VD_reg_entries {
public:
    VD_reg_com_entry(DWORD view, const GUID& clsid, const VD_string& class_name, const VD_string& server_path);
};
