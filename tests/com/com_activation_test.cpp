// The module reached only through CoCreateInstance and CoGetClassObject after registration, as any
// client reaches it.
#include "hx_identifiers.h"
#include "test_support.h"

using testing_support::com_scope;
using vd::com_ptr;

namespace {

using can_unload_fn = HRESULT(WINAPI*)();
using get_class_object_fn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// The module COM loaded into this process (the same instance, so its counts are the ones COM sees).
HMODULE loaded_module() { return GetModuleHandleW(L"QorlexAutomation.dll"); }

// Looks the export up afresh on each call, because the module's address is good only while COM
// keeps it loaded. A missing export gives E_FAIL, which is neither the S_OK nor the S_FALSE the
// tests expect, so it shows up as a failure.
HRESULT can_unload_now() {
    auto f = reinterpret_cast<can_unload_fn>(reinterpret_cast<void*>(GetProcAddress(loaded_module(), "DllCanUnloadNow")));
    return f ? f() : E_FAIL;
}

// A failed activation is recorded but does not stop the test, and the empty pointer comes back, so
// callers assert on the result before using it. T is only the static type: create<IUnknown> with
// the ex5 identifier holds the ex5 interface pointer, not the object's IUnknown.
template <typename T>
com_ptr<T> create(REFCLSID clsid, REFIID iid) {
    com_ptr<T> p;
    EXPECT_HR(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()));
    return p;
}

// COM promises the same IUnknown pointer for every query on one object, so equal results mean one
// object. The reference is given back before returning, which leaves a borrowed pointer: compare
// it while another reference keeps the object alive, and never release it.
IUnknown* identity_of(IUnknown* p) {
    IUnknown* unk = nullptr;
    EXPECT_HR(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
    unk->Release();
    return unk;
}

class activation : public ::testing::Test {
protected:
    // As a fixture member it is built before the test body and destroyed after it, so it outlasts
    // the com_ptr locals of every test.
    com_scope com;
};

TEST_F(activation, every_automation_interface_is_one_object_with_one_identity) {
    const IID* ids[] = {&IID_HX_automation_i,    &IID_HX_automation_ex_i,  &IID_HX_automation_ex2_i,
                        &IID_HX_automation_ex3_i, &IID_HX_automation_ex4_i, &IID_HX_automation_ex5_i};
    auto object = create<IUnknown>(CLSID_HxAutomation, IID_HX_automation_ex5_i);
    ASSERT_TRUE(object);
    void* first = nullptr;
    IUnknown* identity = identity_of(object.get());
    for (const IID* id : ids) {
        com_ptr<IUnknown> p;
        ASSERT_HR(S_OK, object->QueryInterface(*id, p.put_void()));
        // The first identifier sets the pointer that the other five must match.
        if (!first) first = p.get();
        EXPECT_EQ(first, p.get()) << "all six identifiers answer the same pointer";
        EXPECT_EQ(identity, identity_of(p.get())) << "IUnknown is the same on every interface";
    }
    EXPECT_NE(static_cast<void*>(identity), first) << "IUnknown is the class-object facet, not the interface";
    // IClassFactory is answered with the very pointer that serves as the identity, so the object
    // and its class object are one.
    com_ptr<IUnknown> factory;
    EXPECT_HR(S_OK, object->QueryInterface(IID_IClassFactory, factory.put_void()));
    EXPECT_EQ(identity, factory.get());
}

TEST_F(activation, dlp_object_answers_both_interfaces) {
    auto object = create<IUnknown>(CLSID_HxAutomationDlp, IID_HX_automation_dlp_ex_i);
    ASSERT_TRUE(object);
    com_ptr<IUnknown> a, b, none;
    ASSERT_HR(S_OK, object->QueryInterface(IID_HX_automation_dlp_i, a.put_void()));
    ASSERT_HR(S_OK, object->QueryInterface(IID_HX_automation_dlp_ex_i, b.put_void()));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(identity_of(a.get()), identity_of(object.get()));
    EXPECT_HR(E_NOINTERFACE, object->QueryInterface(IID_HX_automation_i, none.put_void()));
    EXPECT_FALSE(none);
}

TEST_F(activation, counts_return_to_zero_after_the_last_release) {
    {
        auto a = create<HX_automation_ex5_i>(CLSID_HxAutomation, IID_HX_automation_ex5_i);
        auto d = create<HX_automation_dlp_ex_i>(CLSID_HxAutomationDlp, IID_HX_automation_dlp_ex_i);
        ASSERT_TRUE(a && d);
        EXPECT_HR(S_FALSE, can_unload_now());
        // The com_ptr holds the only reference, so AddRef takes the count from 1 to 2 and Release
        // reports 1.
        a->AddRef();
        EXPECT_EQ(1u, a->Release()) << "AddRef and Release report the new count";
    }
    EXPECT_HR(S_OK, can_unload_now());
}

TEST_F(activation, class_object_creates_the_same_object_and_refuses_aggregation) {
    com_ptr<IClassFactory> factory;
    ASSERT_HR(S_OK, CoGetClassObject(CLSID_HxAutomation, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     factory.put_void()));
    com_ptr<HX_automation_ex2_i> instance;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_HX_automation_ex2_i, instance.put_void()));
    // CreateInstance on the class object yields an interface with the factory's own identity, not
    // a separate object.
    EXPECT_EQ(identity_of(factory.get()), identity_of(instance.get()));

    // Starts as a non-null marker, so a null afterwards proves that the refused call cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(factory.get(), IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_HR(E_NOTIMPL, factory->LockServer(TRUE));
    EXPECT_HR(E_NOTIMPL, factory->LockServer(FALSE));
    // Both pointers must go before the unload check, since either one alone keeps the object
    // counted. The lock taken with TRUE was refused and so must not count.
    instance.reset();
    factory.reset();
    EXPECT_HR(S_OK, can_unload_now()) << "LockServer keeps nothing loaded";
}

TEST_F(activation, unsupported_interface_leaves_no_object) {
    com_ptr<IUnknown> p;
    EXPECT_HR(E_NOINTERFACE, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IDataObject,
                                              p.put_void()));
    EXPECT_FALSE(p);
    // The refusal must also undo whatever was created while answering it, or the module could not
    // unload.
    EXPECT_HR(S_OK, can_unload_now());
}

TEST_F(activation, unknown_class_is_not_available) {
    // The object is released at once so that it does not disturb the count checked at the end. COM
    // does not unload the module on that release, so its exports can still be looked up.
    auto warmup = create<IUnknown>(CLSID_HxAutomation, IID_IUnknown);  // loads the module
    warmup.reset();
    auto get = reinterpret_cast<get_class_object_fn>(
        reinterpret_cast<void*>(GetProcAddress(loaded_module(), "DllGetClassObject")));
    ASSERT_TRUE(get);
    void* out = reinterpret_cast<void*>(1);
    // An interface identifier serves as a class the module does not know. The export is called
    // directly because COM would fail on the missing registration before it reached the module.
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, get(IID_IDataObject, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_HR(S_OK, can_unload_now());
}

}  // namespace
