// The shell-verb data object and its format enumerator, read back by a client the way the shell and a
// context-menu handler read them; and the command handed to the installed shell extension.
#include "clipboard_formats.h"
#include "hx_data_object.h"
#include "hx_shell_verbs.h"
#include "registry_sandbox.h"
#include "vd_handle.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::scratch_dir;

// Fills the fields the tests never vary: no target device, the content aspect and index -1, which
// stands for the whole data. Clipboard format numbers fit in 16 bits, so the cast loses nothing.
FORMATETC format_of(UINT cf, DWORD tymed = TYMED_HGLOBAL) {
    return FORMATETC{static_cast<CLIPFORMAT>(cf), nullptr, DVASPECT_CONTENT, -1, tymed};
}

// The bytes of one format, and whether the block was handed over as movable memory with no release object.
struct block_read {
    HRESULT hr = E_FAIL;
    std::vector<BYTE> bytes;
    bool movable = false;
    bool no_release_object = false;
};

// Fetches one format and copies it out, so callers have nothing to free. On any result but S_OK it
// returns at once with empty bytes, since the medium then holds nothing to read or release.
block_read get(IDataObject* data, UINT cf, DWORD tymed = TYMED_HGLOBAL) {
    block_read out;
    FORMATETC f = format_of(cf, tymed);
    STGMEDIUM medium{};
    out.hr = data->GetData(&f, &medium);
    if (out.hr != S_OK) return out;
    EXPECT_EQ(static_cast<DWORD>(TYMED_HGLOBAL), medium.tymed);
    out.no_release_object = medium.pUnkForRelease == nullptr;
    const void* p = GlobalLock(medium.hGlobal);
    // For fixed memory GlobalLock returns the handle itself; a different pointer proves that the
    // block is movable.
    out.movable = p && p != static_cast<void*>(medium.hGlobal);
    out.bytes.assign(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + GlobalSize(medium.hGlobal));
    GlobalUnlock(medium.hGlobal);
    // With no release object this frees the memory block, so the bytes must have been copied
    // before.
    ReleaseStgMedium(&medium);
    return out;
}

// Gives the empty string when the list names nothing in the file system, which then fails the
// comparison with a file's path.
std::wstring path_of(const ITEMIDLIST* absolute) {
    wchar_t path[MAX_PATH] = {};
    return SHGetPathFromIDListW(absolute, path) ? path : L"";
}

// Each test gets a data object offering two existing files, one with a space in its name, and no
// target. The object is declared last, so it is released before the folder and COM go away.
class data_object : public ::testing::Test {
protected:
    void SetUp() override {
        register_clipboard_formats();
        for (const wchar_t* name : {L"first.txt", L"second file.doc"}) {
            files.push_back(dir / name);
            testing_support::write_file(files.back(), std::string("x"));
        }
        // The pointer takes over the reference the object is created with; the last test counts on
        // there being exactly one.
        object = vd::com_ptr<HX_data_object>(new HX_data_object());
        for (const auto& f : files) object->add_file(f.c_str());
    }
    testing_support::com_scope com;
    scratch_dir dir;
    std::vector<std::wstring> files;
    vd::com_ptr<HX_data_object> object;
};

TEST_F(data_object, file_drop_block_has_its_header_and_double_null_list) {
    POINT before{};
    // The block carries the cursor position at the time of the request, so it is read just before
    // and the pointer must not move in between.
    GetCursorPos(&before);
    const block_read r = get(object.get(), CF_HDROP);
    ASSERT_HR(S_OK, r.hr);
    EXPECT_TRUE(r.movable);
    EXPECT_TRUE(r.no_release_object);
    ASSERT_GE(r.bytes.size(), sizeof(DROPFILES));
    DROPFILES header;
    memcpy(&header, r.bytes.data(), sizeof header);
    // DROPFILES is 20 bytes: the offset, a point of 8, and two flags of 4 each. The list of names
    // starts right behind it.
    EXPECT_EQ(20u, header.pFiles);
    EXPECT_EQ(before.x, header.pt.x);
    EXPECT_EQ(before.y, header.pt.y);
    EXPECT_EQ(1, header.fNC);
    EXPECT_EQ(1, header.fWide);
    // Each name ends with a null and one more null ends the list. The characters are appended
    // singly, because a literal would stop at its first null.
    std::wstring expected = files[0] + L'\0' + files[1] + L'\0' + L'\0';
    ASSERT_EQ(20 + expected.size() * sizeof(wchar_t), r.bytes.size());
    EXPECT_EQ(0, memcmp(r.bytes.data() + 20, expected.data(), expected.size() * sizeof(wchar_t)));
}

TEST_F(data_object, id_list_array_names_each_file_under_its_parent) {
    const block_read r = get(object.get(), cf_shell_idlist_array());
    ASSERT_HR(S_OK, r.hr);
    EXPECT_TRUE(r.movable);
    // The smallest header for two files is 16 bytes: the count and three offsets, the first for
    // the parent folder and one for each file.
    ASSERT_GE(r.bytes.size(), 4u * 4);
    UINT count = 0;
    memcpy(&count, r.bytes.data(), 4);
    ASSERT_EQ(2u, count);
    std::vector<UINT> offsets(count + 1);
    memcpy(offsets.data(), r.bytes.data() + 4, offsets.size() * 4);
    // Offsets count from the start of the block and must be checked before the pointers below are
    // built from them.
    for (UINT o : offsets) ASSERT_LT(o, r.bytes.size());
    const auto* parent = reinterpret_cast<const ITEMIDLIST*>(r.bytes.data() + offsets[0]);
    for (UINT i = 0; i < count; ++i) {
        const auto* child = reinterpret_cast<const ITEMIDLIST*>(r.bytes.data() + offsets[i + 1]);
        // A child list is relative to its parent and names a file only once joined to it.
        // ILCombine allocates the joined list, which is why each round frees it.
        PIDLIST_ABSOLUTE whole = ILCombine(parent, child);
        ASSERT_NE(nullptr, whole);
        EXPECT_EQ(0, _wcsicmp(files[i].c_str(), path_of(whole).c_str())) << i;
        ILFree(whole);
    }
}

TEST_F(data_object, target_format_only_with_a_target_and_with_its_terminator) {
    // The same request fails before set_target and succeeds after it, so the format depends on the
    // object's state at the time of the call.
    EXPECT_HR(DV_E_FORMATETC, get(object.get(), cf_target_folder()).hr);
    const std::wstring target = dir / L"first.vda";
    object->set_target(VD_path(target.c_str()));
    const block_read r = get(object.get(), cf_target_folder());
    ASSERT_HR(S_OK, r.hr);
    EXPECT_TRUE(r.movable);
    // The 1 is the terminating null, which belongs to the block; memcmp below covers it as well.
    ASSERT_EQ((target.size() + 1) * sizeof(wchar_t), r.bytes.size());
    EXPECT_EQ(0, memcmp(r.bytes.data(), target.c_str(), r.bytes.size()));
}

TEST_F(data_object, refusals_for_other_media_formats_and_directions) {
    object->set_target(VD_path((dir / L"t.exe").c_str()));
    // An offered format in the wrong medium gets DV_E_TYMED, while an unknown format gets
    // DV_E_FORMATETC. The target is set first so that all three formats count as offered.
    for (UINT cf : {cf_shell_idlist_array(), static_cast<UINT>(CF_HDROP), cf_target_folder()})
        EXPECT_HR(DV_E_TYMED, get(object.get(), cf, TYMED_ISTREAM).hr) << cf;
    EXPECT_HR(DV_E_FORMATETC, get(object.get(), CF_UNICODETEXT).hr);

    const struct {
        const char* what;
        UINT cf;
        DWORD tymed;
        HRESULT expected;
    } queries[] = {
        {"item identifier array", cf_shell_idlist_array(), TYMED_HGLOBAL, S_OK},
        {"target", cf_target_folder(), TYMED_HGLOBAL, S_OK},
        {"file drop, although offered", CF_HDROP, TYMED_HGLOBAL, E_INVALIDARG},
        {"array in a stream", cf_shell_idlist_array(), TYMED_ISTREAM, E_INVALIDARG},
        {"text", CF_UNICODETEXT, TYMED_HGLOBAL, E_INVALIDARG},
    };
    // QueryGetData accepts fewer formats than GetData delivers: it answers E_INVALIDARG for the
    // file drop, and also where GetData would name the medium or the format as the reason.
    for (const auto& q : queries) {
        FORMATETC f = format_of(q.cf, q.tymed);
        EXPECT_EQ(q.expected, object->QueryGetData(&f)) << q.what;
    }

    FORMATETC f = format_of(CF_HDROP);
    STGMEDIUM medium{};
    EXPECT_HR(DV_E_FORMATETC, object->SetData(&f, &medium, FALSE));
    EXPECT_HR(E_NOTIMPL, object->GetDataHere(&f, &medium));
    FORMATETC out{};
    EXPECT_HR(E_NOTIMPL, object->GetCanonicalFormatEtc(&f, &out));
    DWORD connection = 0;
    EXPECT_HR(E_NOTIMPL, object->DAdvise(&f, 0, nullptr, &connection));
    EXPECT_HR(E_NOTIMPL, object->DUnadvise(0));
    IEnumSTATDATA* advise = nullptr;
    EXPECT_HR(E_NOTIMPL, object->EnumDAdvise(&advise));
    IEnumFORMATETC* set_formats = nullptr;
    EXPECT_HR(E_NOTIMPL, object->EnumFormatEtc(DATADIR_SET, &set_formats));
    EXPECT_EQ(nullptr, set_formats);

    vd::com_ptr<IDataObject> as_data;
    ASSERT_HR(S_OK, object.query(IID_IDataObject, as_data));
    EXPECT_EQ(static_cast<IDataObject*>(object.get()), as_data.get());
}

TEST_F(data_object, enumerator_lists_the_offered_formats_and_counts_at_the_end) {
    // The run without a target must come first, because set_target changes the object both rounds
    // share.
    for (bool with_target : {false, true}) {
        if (with_target) object->set_target(VD_path((dir / L"t.vda").c_str()));
        IEnumFORMATETC* raw = nullptr;
        ASSERT_HR(S_OK, object->EnumFormatEtc(DATADIR_GET, &raw));
        vd::com_ptr<IEnumFORMATETC> e(raw);
        const ULONG offered = with_target ? 3 : 2;
        FORMATETC got[5] = {};
        ULONG fetched = 99;
        // Asking for more than there is returns S_FALSE but still delivers what was left: two
        // formats, or three with a target. The starting value 99 shows that the count is really
        // written.
        EXPECT_HR(S_FALSE, e->Next(5, got, &fetched));
        ASSERT_EQ(offered, fetched);
        const UINT order[] = {cf_shell_idlist_array(), CF_HDROP, cf_target_folder()};
        for (ULONG i = 0; i < offered; ++i) {
            EXPECT_EQ(order[i], got[i].cfFormat) << i;
            EXPECT_EQ(nullptr, got[i].ptd);
            EXPECT_EQ(static_cast<DWORD>(DVASPECT_CONTENT), got[i].dwAspect);
            EXPECT_EQ(-1, got[i].lindex);
            EXPECT_EQ(static_cast<DWORD>(TYMED_HGLOBAL), got[i].tymed);
        }
        EXPECT_HR(S_FALSE, e->Next(1, got, &fetched));
        EXPECT_EQ(0u, fetched);
        EXPECT_HR(S_OK, e->Reset());
        // The count may be left out even when two formats are asked for, and S_OK alone then says
        // that both arrived.
        EXPECT_HR(S_OK, e->Next(2, got, nullptr));
        EXPECT_HR(S_OK, e->Reset());
        // Skipping exactly to the end succeeds; only a step past it gives S_FALSE.
        EXPECT_HR(S_OK, e->Skip(offered));
        EXPECT_HR(S_FALSE, e->Skip(1));
        EXPECT_HR(S_OK, e->Skip(0)) << "the cursor stays at the end";
        EXPECT_HR(S_OK, e->Reset());
        // A skip that is too long still moves the cursor to the end, so the following Next finds
        // nothing.
        EXPECT_HR(S_FALSE, e->Skip(offered + 1));
        EXPECT_HR(S_FALSE, e->Next(1, got, &fetched));
        IEnumFORMATETC* clone = reinterpret_cast<IEnumFORMATETC*>(1);
        EXPECT_HR(E_NOTIMPL, e->Clone(&clone));
        // The caller holds the only reference.
        EXPECT_EQ(0u, e.detach()->Release());
    }
}

TEST_F(data_object, shell_extension_takes_and_gives_back_its_references) {
    // The extension's user is scripted under HKCU; here it cancels, in this process only.
    testing_support::registry_sandbox user(HKEY_CURRENT_USER);
    user.set_string(L"Software\\Halvorn\\Ormaline\\ShellUser", hx_shell_verbs::create_attachment, L"cancel");
    const std::wstring target = dir / L"first.vda";
    object->set_target(VD_path(target.c_str()));
    hx_di_invoke_command(hx_shell_verbs::create_attachment, object.get());
    EXPECT_FALSE(testing_support::file_exists(target));
    // GetModuleHandleW finds only modules already loaded, so a result proves that the command
    // brought the extension into this process.
    HMODULE extension = GetModuleHandleW(L"QorlexShellExtension.dll");
    ASSERT_NE(nullptr, extension) << "the handler was created in process";
    using can_unload_fn = HRESULT(WINAPI*)();
    auto can_unload = reinterpret_cast<can_unload_fn>(reinterpret_cast<void*>(GetProcAddress(extension, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, can_unload);
    // S_OK means the extension has no live objects left, so it has let go of everything it created
    // for the command.
    EXPECT_HR(S_OK, can_unload()) << "the handler is gone";
    // A result of 2 means there was one reference before the call; had the extension kept one, it
    // would be 3. The Release below restores the count.
    EXPECT_EQ(2u, object->AddRef());
    EXPECT_EQ(1u, object->Release()) << "only the action's own reference is left";
    // The count covers all live objects in the process, so only the difference across the reset is
    // meaningful.
    const long alive = VD_com::object_count();
    object.reset();
    EXPECT_EQ(alive - 1, VD_com::object_count()) << "the last release destroys it";
}

}  // namespace
