// The product used without registration, in a prefix where no COM server was registered (scripts/prefix
// --no-register) with its own protected volume: the product's assembly manifest serves every class, to
// qorlex --no-registry (an activation context made at run time), to the sample client (an application
// manifest), and to this program (a context of its own), while the registry route finds nothing.
#include "hx_core_interfaces.h"
#include "hx_driver_library.h"
#include "hx_identifiers.h"
#include "hx_shell_user.h"
#include "hx_shell_verbs.h"
#include "qor_dlp_service.h"
#include "qorlex_run.h"
#include "tag_support.h"
#include "vd_guid.h"

#include <process.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using testing_support::narrow;
using testing_support::qorlex_result;
using testing_support::read_file;
using testing_support::quoted;
using testing_support::run_command;
using testing_support::run_qorlex;
using testing_support::scratch_dir;
using testing_support::write_file;

constexpr wchar_t k1[] = L"{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}";  // keys of the installed core store
constexpr wchar_t k2[] = L"{2F8E4D10-7A3B-4C5D-8E9F-A0B1C2D3E4F5}";

struct product_class {
    const CLSID* clsid;
    const char* name;
};
const product_class k_classes[] = {
    {&CLSID_HxAutomation, "HxAutomation"},       {&CLSID_HxAutomationDlp, "HxAutomationDlp"},
    {&CLSID_HxCoreCom, "HxCoreCom"},             {&CLSID_HxCoreService, "HxCoreService"},
    {&CLSID_HX_driver_library, "driver library"}, {&CLSID_QOR_tag_service, "tag service"},
    {&CLSID_hx_shell_extension, "shell extension"},
};

qorlex_result run_sample(const std::wstring& args, const std::string* input = nullptr) {
    return run_command(quoted(testing_support::install_dir() + L"\\QorlexSampleClient.exe") + L" " + args, input);
}

// The assembly's activation context, made and activated by this program for one test.
class assembly_scope {
public:
    assembly_scope() {
        manifest_ = testing_support::install_dir() + L"\\Qorlex.Automation.manifest";
        folder_ = testing_support::install_dir();
        ACTCTXW request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
        request.lpSource = manifest_.c_str();
        request.lpAssemblyDirectory = folder_.c_str();
        context_.reset(CreateActCtxW(&request));
        EXPECT_TRUE(context_.valid()) << "CreateActCtxW: " << GetLastError();
        if (context_) activation_ = std::make_unique<vd::actctx_activation>(context_.get());
        EXPECT_TRUE(activation_ && activation_->active());
    }

private:
    std::wstring manifest_, folder_;
    vd::unique_actctx context_;
    std::unique_ptr<vd::actctx_activation> activation_;
};

// A tag block in the tag service's format, one record.
std::string tag_block(const std::string& record) { return testing_support::tag_block({record}); }

// The tag service reached through the assembly from this program.
void set_tags(const std::wstring& path, const std::string& block) {
    assembly_scope assembly;
    testing_support::set_tags(path, block);
}

std::string get_tags(const std::wstring& path) {
    assembly_scope assembly;
    return testing_support::get_tags(path);
}

// The module's trace switched on, in this prefix's own user hive, for the child processes of one scope.
class child_trace {
public:
    child_trace() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        file_ = std::wstring(temp) + L"TraceFile.vd";
        DeleteFileW(file_.c_str());
        const DWORD on = 1;
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, k_key, L"EnableUserModeTrace", REG_DWORD, &on,
                                                 sizeof on));
    }
    ~child_trace() { RegDeleteKeyValueW(HKEY_CURRENT_USER, k_key, L"EnableUserModeTrace"); }
    child_trace(const child_trace&) = delete;
    child_trace& operator=(const child_trace&) = delete;
    std::wstring text() const {
        const std::string bytes = read_file(file_);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }

private:
    static constexpr wchar_t k_key[] = L"Software\\Halvorn\\Telvani\\Logging";
    std::wstring file_;
};

// A thread started under the context, as the self-extractor build starts its own: it inherits the context.
unsigned __stdcall create_tag_service(void* result) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    vd::com_ptr<IUnknown> service;
    *static_cast<HRESULT*>(result) =
        CoCreateInstance(CLSID_QOR_tag_service, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, service.put_void());
    service.reset();
    if (SUCCEEDED(init)) CoUninitialize();
    return 0;
}

TEST(registration_free, nothing_is_registered_and_the_assembly_serves_every_class_and_the_type_library) {
    for (const auto& c : k_classes) {
        vd::unique_hkey key;
        const std::wstring path = std::wstring(L"CLSID\\") + VD_guid(*c.clsid).get_string();
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()))
            << c.name << " is registered in this prefix";
    }
    const auto registry = run_qorlex(L"info");
    EXPECT_EQ(2u, registry.exit_code);
    EXPECT_EQ(0u, registry.output.rfind("result: 0x80040154\n", 0)) << registry.output;

    // A client copied away from the assembly's manifest says so, and calls nothing.
    scratch_dir elsewhere;
    ASSERT_TRUE(CopyFileW((testing_support::install_dir() + L"\\qorlex.exe").c_str(), (elsewhere / L"qorlex.exe").c_str(),
                          FALSE));
    const auto lost = run_command(quoted(elsewhere / L"qorlex.exe") + L" --no-registry info");
    EXPECT_EQ(2u, lost.exit_code);
    EXPECT_EQ("qorlex: the product's assembly manifest " + narrow(elsewhere / L"Qorlex.Automation.manifest") +
                  " cannot be used (error 2)\n",
              lost.output);
    EXPECT_EQ(2u, run_qorlex(L"--no-registry").exit_code);  // no subcommand: usage

    // The context comes first so that COM, and the DLLs it loaded under the context, go before it.
    assembly_scope assembly;
    testing_support::com_scope com;
    for (const auto& c : k_classes) {
        vd::com_ptr<IClassFactory> factory;
        EXPECT_HR(S_OK, CoGetClassObject(*c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                         factory.put_void()))
            << c.name;
    }
    ITypeLib* raw = nullptr;
    ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_QorlexAutomationLib, 1, 0, LOCALE_NEUTRAL, &raw));
    vd::com_ptr<ITypeLib> library(raw);
    vd::com_ptr<ITypeInfo> info;
    EXPECT_HR(S_OK, library->GetTypeInfoOfGuid(CLSID_HxAutomation, info.put()));
    EXPECT_HR(S_OK, library->GetTypeInfoOfGuid(IID_HX_automation_ex5_i, info.put()));

    // Every interface of the module is declared, with the type library's marshaller as its proxy.
    for (const IID* iid : {&IID_HX_automation_i, &IID_HX_automation_ex_i, &IID_HX_automation_ex2_i,
                           &IID_HX_automation_ex3_i, &IID_HX_automation_ex4_i, &IID_HX_automation_ex5_i,
                           &IID_HX_automation_dlp_i, &IID_HX_automation_dlp_ex_i}) {
        CLSID proxy = {};
        EXPECT_HR(S_OK, CoGetPSClsid(*iid, &proxy)) << narrow(VD_guid(*iid).get_string());
        EXPECT_EQ(std::wstring(L"{00020424-0000-0000-C000-000000000046}"), VD_guid(proxy).get_string())
            << narrow(VD_guid(*iid).get_string());
    }

    HRESULT in_thread = E_UNEXPECTED;
    vd::unique_handle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, create_tag_service, &in_thread, 0, nullptr)));
    ASSERT_TRUE(thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), 30000));
    EXPECT_HR(S_OK, in_thread);

    // The interfaces are local: a marshal to another apartment is refused, not half made.
    vd::com_ptr<HX_automation_ex5_i> automation;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                     automation.put_void()));
    IStream* stream = nullptr;
    EXPECT_TRUE(FAILED(CoMarshalInterThreadInterfaceInStream(IID_HX_automation_ex5_i, automation.get(), &stream)));
    EXPECT_EQ(nullptr, stream);
}

class registration_free_volume : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testing_support::volume_drive().empty()) << "the protected volume is not mounted";
        dir_ = std::make_unique<scratch_dir>(testing_support::volume_drive());
        for (const wchar_t* sub : {L"mail", L"out", L"tree", L"tree\\sub"})
            ASSERT_TRUE(CreateDirectoryW((*dir_ / sub).c_str(), nullptr));
        write_file(*dir_ / L"figures.txt", std::string("Quarterly figures: 1200 1350 1480\r\n"));
        write_file(*dir_ / L"tree\\notes.txt", std::string("notes\r\n"));
        write_file(*dir_ / L"tree\\sub\\empty.txt", std::string());
    }
    std::wstring path(const wchar_t* name) const { return *dir_ / name; }
    std::wstring arg(const wchar_t* name) const { return quoted(path(name)); }

    // The self-extractor that a client left in out\ unpacks, with the password, to the source tree.
    void expect_unpacks(const wchar_t* to, const std::string& password) {
        const std::string input = password + "\n";
        const auto unpacked = run_command(arg(L"out\\tree.exe") + L" --password-stdin --to " + arg(to), &input);
        ASSERT_EQ(0u, unpacked.exit_code) << unpacked.output;
        const std::wstring root = path(to);
        EXPECT_EQ("notes\r\n", read_file(root + L"\\tree\\notes.txt"));
        EXPECT_TRUE(testing_support::file_exists(root + L"\\tree\\sub\\empty.txt"));
        EXPECT_EQ("", read_file(root + L"\\tree\\sub\\empty.txt"));
    }

    std::unique_ptr<scratch_dir> dir_;
};

TEST_F(registration_free_volume, qorlex_with_no_registry) {
    const auto info = run_qorlex(L"--no-registry info");
    EXPECT_EQ(0u, info.exit_code);
    const std::string server = narrow(testing_support::install_dir()) + "\\QorlexAutomation.dll";
    EXPECT_EQ("result: 0x00000000\n"
              "HxAutomation: {714E7652-3A1D-4299-8ACB-2A4A99D34101} " + server + "\n"
              "HxAutomation activation: 0x00000000\n"
              "HxAutomationDlp: {98A7F0A4-F45E-4B3D-8F02-5441F855AAD3} " + server + "\n"
              "HxAutomationDlp activation: 0x00000000\n"
              "assembly: " + narrow(testing_support::install_dir()) + "\\Qorlex.Automation.manifest\n",
              info.output);

    // The driver library and the core service, through the module.
    auto r = run_qorlex(L"--no-registry encrypt " + arg(L"figures.txt") + L" --key " + k1);
    ASSERT_EQ(0u, r.exit_code) << r.output;
    r = run_qorlex(L"--no-registry state " + arg(L"figures.txt"));
    EXPECT_EQ("result: 0x00000000\nstate: 1 (encrypted by file encryption)\nkey: " + narrow(k1) + "\n", r.output);

    // An attachment for the second key, and back; the file's tags travel through the tag service.
    set_tags(path(L"figures.txt"), tag_block("class=internal"));
    r = run_qorlex(L"--no-registry attach " + arg(L"figures.txt") + L" " + arg(L"mail") + L" --key " + k2);
    ASSERT_EQ("result: 0x00000000\nfile: figures.vda\n", r.output);
    r = run_qorlex(L"--no-registry state " + arg(L"mail\\figures.vda"));
    EXPECT_EQ(0u, r.output.find("result: 0x00000000\nstate: 2 ")) << r.output;
    r = run_qorlex(L"--no-registry extract " + arg(L"mail\\figures.vda") + L" " + arg(L"out"));
    ASSERT_EQ(0u, r.exit_code) << r.output;
    EXPECT_EQ("Quarterly figures: 1200 1350 1480\r\n", read_file(path(L"out\\figures.txt")));
    EXPECT_EQ(tag_block("class=internal"), get_tags(path(L"out\\figures.txt")));

    // A password self-extractor, built on the module's own threads; each of them creates the tag service
    // (which reads the tree's tags) under the context it inherited. Unpacked by running it.
    set_tags(path(L"tree\\notes.txt"), tag_block("class=secret"));
    const std::string password = "no registry pass\n";
    {
        child_trace trace;
        r = run_qorlex(L"--no-registry sfx " + arg(L"tree") + L" " + arg(L"out") + L" --password-stdin", &password);
        ASSERT_EQ("result: 0x00000000\nfile: tree.exe\n", r.output);
        const std::wstring text = trace.text();
        EXPECT_NE(std::wstring::npos, text.find(L"HX_se_encryptor::run0"));
        EXPECT_NE(std::wstring::npos, text.find(L"notes.txt has 18 bytes in WQTA tag data"));
        EXPECT_EQ(std::wstring::npos, text.find(L"Failed to instantiate WQTA interface"));
    }
    expect_unpacks(L"unpacked", "no registry pass");

    // The user-guided route: the module creates the shell extension, which creates HxAutomation again.
    ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_key(hx_shell_verbs::encrypt, *VD_guid(k2).get_guid()));
    write_file(path(L"memo.txt"), std::string("memo"));
    r = run_qorlex(L"--no-registry encrypt " + arg(L"memo.txt"));
    EXPECT_EQ("result: 0x00000000\n", r.output);
    r = run_qorlex(L"--no-registry state " + arg(L"memo.txt"));
    EXPECT_EQ("result: 0x00000000\nstate: 1 (encrypted by file encryption)\nkey: " + narrow(k2) + "\n", r.output);
    HX_shell_user::clear(hx_shell_verbs::encrypt);

    // Without the option the same prefix has no classes at all.
    r = run_qorlex(L"state " + arg(L"figures.txt"));
    EXPECT_EQ(2u, r.exit_code) << r.output;
}

TEST_F(registration_free_volume, sample_client_with_its_application_manifest) {
    auto r = run_sample(L"");
    const std::string server = narrow(testing_support::install_dir()) + "\\QorlexAutomation.dll";
    EXPECT_EQ(0u, r.exit_code);
    EXPECT_EQ("result: 0x00000000\nHxAutomation: " + server + "\nHxAutomationDlp: " + server +
                  "\ncontainer folder: Qorlex Data Protection\n",
              r.output);

    r = run_qorlex(L"--no-registry encrypt " + arg(L"figures.txt") + L" --key " + k1);
    ASSERT_EQ(0u, r.exit_code) << r.output;
    r = run_sample(L"state " + arg(L"figures.txt"));
    EXPECT_EQ("result: 0x00000000\nstate: 1\nkey: " + narrow(k1) + "\n", r.output);

    r = run_sample(L"attach " + arg(L"figures.txt") + L" " + arg(L"mail") + L" " + k2);
    ASSERT_EQ("result: 0x00000000\nfile: figures.vda\n", r.output);
    r = run_sample(L"extract " + arg(L"mail\\figures.vda") + L" " + arg(L"out"));
    ASSERT_EQ(0u, r.exit_code) << r.output;
    EXPECT_EQ("Quarterly figures: 1200 1350 1480\r\n", read_file(path(L"out\\figures.txt")));

    const std::string password = "sample pass\n";
    r = run_sample(L"sfx " + arg(L"tree") + L" " + arg(L"out"), &password);
    ASSERT_EQ("result: 0x00000000\nfile: tree.exe\n", r.output);
    expect_unpacks(L"unpacked", "sample pass");

    // Bad input: a clear usage error, no call made.
    EXPECT_EQ(2u, run_sample(L"attach " + arg(L"figures.txt") + L" " + arg(L"mail") + L" not-a-key").exit_code);
    const std::string no_password;
    EXPECT_EQ(2u, run_sample(L"sfx " + arg(L"tree") + L" " + arg(L"out"), &no_password).exit_code);
}

}  // namespace
