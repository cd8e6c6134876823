#include "encryption_fixture.h"

#include "vd_guid.h"

namespace encryption_fixture {

namespace {

const char keys_section[] =
    "<keys>\r\n"
    "<key id=\"{11111111-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>Stored</name><secret>c2VjcmV0IG9mIHRoZSBzdG9yZWQga2V5IGluIHRoZSB0ZXN0</secret></key>\r\n"
    "<key id=\"{22222222-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>Other</name><secret>YW5vdGhlciBzZWNyZXQ=</secret></key>\r\n";
const char volume_section[] =
    "<volume_key drive=\"R\" id=\"{D1D1D1D1-0000-0000-0000-00000000CD01}\"/>\r\n";

const wchar_t switch_key[] = L"Software\\Halvorn\\Telvani\\Logging";

std::wstring trace_file() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"TraceFile.vd";
}

std::vector<std::wstring> all_lines(bool every_process = false) {
    const std::string bytes = testing_support::read_file(trace_file());
    std::wstring text(bytes.size() / 2, L'\0');
    memcpy(text.data(), bytes.data(), text.size() * 2);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    wchar_t mine[32];
    swprintf(mine, 32, L"P:%4d,", static_cast<int>(GetCurrentProcessId()));
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (every_process || line.find(mine) != std::wstring::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace

core_store_file::core_store_file(const std::string& policies, const std::string& extra_keys) {
    path_ = dir_ / L"core_store.xml";
    testing_support::write_file(path_, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<core_store>\r\n") +
                                           policies + keys_section + extra_keys + "</keys>\r\n" +
                                           volume_section + "</core_store>\r\n");
    EXPECT_TRUE(SetEnvironmentVariableW(L"QORLEX_CORE_STORE", path_.c_str()));
}

core_store_file::~core_store_file() {
    SetEnvironmentVariableW(L"QORLEX_CORE_STORE", nullptr);
}

vd::com_ptr<HX_driver_library_i> driver() {
    vd::com_ptr<HX_driver_library_i> p;
    EXPECT_HR(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                               p.put_void()),
              S_OK);
    return p;
}

void create_file(const std::wstring& path, const std::string& text, const GUID& key) {
    auto d = driver();
    ASSERT_TRUE(d);
    HX_key_id_record record{};
    record.set = 1;
    record.guid = key;
    ASSERT_HR(d->set_new_file_key(path.c_str(), IsEqualGUID(key, GUID_NULL) ? nullptr : &record), S_OK);
    testing_support::write_file(path, text);
}

GUID driver_file_key(const std::wstring& path) {
    auto d = driver();
    HX_key_id_record* record = nullptr;
    const HRESULT status = d->get_file_key(path.c_str(), &record);
    EXPECT_TRUE(status == S_OK || status == S_FALSE) << std::hex << status;
    const GUID guid = record ? record->guid : GUID{};
    d->free_key_record(record);
    return guid;
}

trace_capture::trace_capture() {
    vd::unique_hkey key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, switch_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    EXPECT_EQ(RegSetValueExW(key.get(), L"EnableUserModeTrace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4),
              ERROR_SUCCESS);
    clear();
}

trace_capture::~trace_capture() {
    vd::unique_hkey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, switch_key, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), L"EnableUserModeTrace");
}

std::vector<std::wstring> trace_capture::lines() const {
    std::vector<std::wstring> all = all_lines();
    if (skip_ >= all.size()) return {};
    return std::vector<std::wstring>(all.begin() + static_cast<long>(skip_), all.end());
}

void trace_capture::clear() {
    skip_ = all_lines().size();
    skip_all_ = all_lines(true).size();
}

bool trace_capture::any_line(const std::wstring& name, const std::wstring& text) const {
    const std::vector<std::wstring> all = all_lines(true);
    for (size_t i = skip_all_; i < all.size(); ++i)
        if (all[i].find(name) != std::wstring::npos && all[i].find(text) != std::wstring::npos) return true;
    return false;
}

size_t trace_capture::count(const std::wstring& name, const std::wstring& text) const {
    size_t n = 0;
    for (const auto& line : lines())
        if (line.find(name) != std::wstring::npos && line.find(text) != std::wstring::npos) ++n;
    return n;
}

void forget_volume_key(const GUID& key) {
    vd::unique_file control(CreateFileW((testing_support::volume_drive() + L"\\.qorlex-control").c_str(),
                                        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(control.valid());
    const std::string request = "forget " + testing_support::narrow(VD_guid(key).get_string()) + "\n";
    DWORD n = 0;
    char reply[128];
    ASSERT_TRUE(WriteFile(control.get(), request.data(), static_cast<DWORD>(request.size()), &n, nullptr));
    ASSERT_TRUE(ReadFile(control.get(), reply, sizeof reply, &n, nullptr));
}

}  // namespace encryption_fixture
