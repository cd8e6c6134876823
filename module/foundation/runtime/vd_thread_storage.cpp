// The compiler's thread-local variables (the C++ runtime's exception state, `thread_local` objects) in a
// form that a DLL can give back. GCC for Windows emulates them: every access calls
// __emutls_get_address, and the version in the compiler's runtime keeps its per-thread tables under a
// key of the threading library, whose TLS index is never freed and whose per-thread records are only
// freed by a thread-detach notice. A DLL that is loaded and unloaded again and again (as COM does with
// an in-process server whose objects are all gone) then loses one TLS index per load and the tables of
// every thread that used it, until the process can no longer start a thread library.
//
// This definition replaces the runtime's for the binary it is linked into: one Win32 TLS index, taken on
// first use and freed when the binary is unloaded; each thread's table is freed when the thread ends
// while the binary is loaded, and every table still alive is freed when the binary is unloaded. The
// runtime's emergency buffer for exceptions goes at unloading too, and function-local statics are
// guarded by a system lock instead of objects of the threading library (below).
//
// Verified with mingw-w64 GCC 12.2 of Debian 12 (package g++-mingw-w64-x86-64-posix 12.2.0-14, which
// reports itself as 12.0.0), posix thread model. The layout of emutls_object, the guard's byte
// protocol and __gnu_cxx::__freeres are the runtime's internals, not an interface: the configure step
// (module/foundation/CMakeLists.txt) refuses another compiler version until this file has been checked
// against that runtime again (thread_runtime_test, shipped_dlls_unload_cleanly, bench/lifetime).
//
// Two facts of the loader that this relies on:
// - The loader runs a binary's TLS callbacks before its entry point (Wine's for every notice, unloading
//   included). At unloading the tables are therefore gone before the C runtime's static destructors run
//   from the entry point; code they run that reaches a thread-local variable gets the one table outside
//   TLS (g_last, below).
// - The callbacks run with the loader lock held. So nothing they call loads a library, waits for
//   another thread or takes a lock that a thread may hold while it waits for the loader lock: g_lock is
//   only held around list and counter updates that call nothing else.
//
// One behaviour differs from the runtime's: a function-local static whose initialiser reaches the same
// static again (directly or through other calls) waits for itself for ever, where the runtime threw
// __gnu_cxx::recursive_init_error. Such an initialiser is a fault in any case; it now deadlocks.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace __gnu_cxx {
// The C++ runtime's release of the emergency buffer it keeps for exceptions thrown when memory runs out
// (allocated when the binary is loaded, otherwise never freed).
void __freeres() noexcept;
}

namespace {

// The control block the compiler emits for each thread-local variable (libgcc's __emutls_object).
struct emutls_object {
    std::size_t size;
    std::size_t align;
    union {
        std::uintptr_t index;  // 1-based slot number once assigned, 0 before
        void* ptr;
    } loc;
    void* templ;  // initial bytes, or null for zero-filled
};

// One thread's variables: slot i holds the storage of the variable numbered i + 1, or null.
struct thread_table {
    thread_table* prev;
    thread_table* next;
    std::size_t capacity;
    void** slots;
};

SRWLOCK g_lock = SRWLOCK_INIT;       // guards g_tables, g_count and the slot numbering
thread_table* g_tables = nullptr;    // every live table, so that unloading frees them all
std::uintptr_t g_count = 0;          // slot numbers handed out
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
DWORD g_index = TLS_OUT_OF_INDEXES;
bool g_closed = false;               // the binary is being unloaded and the index is gone
thread_table g_last{};               // after g_closed: the table of the thread that unloads

HANDLE heap() { return GetProcessHeap(); }

[[noreturn]] void out_of_memory() {
    // What the runtime's own version does: a thread-local variable without storage cannot go on.
    std::abort();
}

BOOL CALLBACK take_index(PINIT_ONCE, PVOID, PVOID*) {
    g_index = TlsAlloc();
    return g_index != TLS_OUT_OF_INDEXES;
}

// Storage for one variable: aligned as asked, filled from the template; the block's own start is kept
// in the word before the aligned address.
void* new_storage(const emutls_object* object) {
    const std::size_t align = object->align > sizeof(void*) ? object->align : sizeof(void*);
    void* raw = HeapAlloc(heap(), 0, object->size + align + sizeof(void*));
    if (!raw) out_of_memory();
    auto address = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(align - 1);
    void* storage = reinterpret_cast<void*>(address);
    static_cast<void**>(storage)[-1] = raw;
    if (object->templ)
        std::memcpy(storage, object->templ, object->size);
    else
        std::memset(storage, 0, object->size);
    return storage;
}

void free_storage(void* storage) {
    if (storage) HeapFree(heap(), 0, static_cast<void**>(storage)[-1]);
}

// Frees the table and everything in it; the caller has unlinked it.
void free_table(thread_table* table) {
    for (std::size_t i = 0; i < table->capacity; ++i) free_storage(table->slots[i]);
    HeapFree(heap(), 0, table->slots);
    HeapFree(heap(), 0, table);
}

void link(thread_table* table) {
    AcquireSRWLockExclusive(&g_lock);
    table->prev = nullptr;
    table->next = g_tables;
    if (g_tables) g_tables->prev = table;
    g_tables = table;
    ReleaseSRWLockExclusive(&g_lock);
}

void unlink(thread_table* table) {
    AcquireSRWLockExclusive(&g_lock);
    if (table->prev) table->prev->next = table->next;
    else g_tables = table->next;
    if (table->next) table->next->prev = table->prev;
    ReleaseSRWLockExclusive(&g_lock);
}

std::uintptr_t slot_number(emutls_object* object) {
    std::uintptr_t index = __atomic_load_n(&object->loc.index, __ATOMIC_ACQUIRE);
    if (index) return index;
    AcquireSRWLockExclusive(&g_lock);
    index = object->loc.index;
    if (!index) {
        index = ++g_count;
        __atomic_store_n(&object->loc.index, index, __ATOMIC_RELEASE);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return index;
}

void grow(thread_table* table, std::size_t needed) {
    if (table->capacity >= needed) return;
    const std::size_t capacity = needed + 16 > table->capacity * 2 ? needed + 16 : table->capacity * 2;
    void* grown = table->slots ? HeapReAlloc(heap(), HEAP_ZERO_MEMORY, table->slots, capacity * sizeof(void*))
                               : HeapAlloc(heap(), HEAP_ZERO_MEMORY, capacity * sizeof(void*));
    if (!grown) out_of_memory();
    table->slots = static_cast<void**>(grown);
    table->capacity = capacity;
}

// The calling thread's table, grown to hold at least `needed` slots.
thread_table* own_table(std::size_t needed) {
    if (!InitOnceExecuteOnce(&g_once, take_index, nullptr, nullptr)) out_of_memory();
    auto* table = static_cast<thread_table*>(TlsGetValue(g_index));
    if (!table) {
        table = static_cast<thread_table*>(HeapAlloc(heap(), HEAP_ZERO_MEMORY, sizeof(thread_table)));
        if (!table) out_of_memory();
        link(table);
        TlsSetValue(g_index, table);
    }
    grow(table, needed);
    return table;
}

void thread_ends() {
    if (g_closed || g_index == TLS_OUT_OF_INDEXES) return;
    auto* table = static_cast<thread_table*>(TlsGetValue(g_index));
    if (!table) return;
    TlsSetValue(g_index, nullptr);
    unlink(table);
    free_table(table);
}

// Unloading: every table goes, and the index is given back. Code that still runs in the binary after
// this on the unloading thread (a destructor of a static object that throws and catches) uses one last
// table outside TLS, which the process keeps: a few bytes, and only in that case.
void binary_unloads() {
    AcquireSRWLockExclusive(&g_lock);
    thread_table* table = g_tables;
    g_tables = nullptr;
    g_closed = true;
    ReleaseSRWLockExclusive(&g_lock);
    while (table) {
        thread_table* next = table->next;
        free_table(table);
        table = next;
    }
    if (g_index != TLS_OUT_OF_INDEXES) TlsFree(g_index);
    g_index = TLS_OUT_OF_INDEXES;
    __gnu_cxx::__freeres();
}

void NTAPI thread_storage_notice(PVOID, DWORD reason, PVOID reserved) {
    if (reason == DLL_THREAD_DETACH) thread_ends();
    // At process exit (reserved set) the whole address space goes; nothing is worth freeing.
    if (reason == DLL_PROCESS_DETACH && !reserved) binary_unloads();
}

}  // namespace

// Run by the loader for this binary's thread and process notices, whether or not its entry point asked
// for thread notices.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK vd_thread_storage_notice =
    thread_storage_notice;

extern "C" void* __emutls_get_address(emutls_object* object) {
    const std::uintptr_t index = slot_number(object);
    thread_table* table = &g_last;
    if (g_closed)
        grow(table, index);
    else
        table = own_table(index);
    void*& slot = table->slots[index - 1];
    if (!slot) slot = new_storage(object);
    return slot;
}

extern "C" void __emutls_register_common(emutls_object* object, std::size_t size, std::size_t align, void* templ) {
    if (object->size < size) {
        object->size = size;
        object->templ = nullptr;
    }
    if (object->align < align) object->align = align;
    if (templ && size == object->size) object->templ = templ;
}

// Function-local statics: the compiler guards their first initialisation with these three calls. The
// runtime's versions wait on objects of the threading library (made on first use and never freed); these
// wait on one system lock and condition, which hold no resource. Byte 0 of the guard says "done" (the
// compiler's inline test reads it), byte 1 "being initialised by some thread". No owner is recorded, so
// an initialiser that re-enters its own static waits on itself (deadlock) instead of being told.
namespace {
SRWLOCK g_guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_guard_changed = CONDITION_VARIABLE_INIT;

unsigned char* guard_bytes(std::int64_t* guard) { return reinterpret_cast<unsigned char*>(guard); }
}  // namespace

extern "C" int __cxa_guard_acquire(std::int64_t* guard) {
    unsigned char* bytes = guard_bytes(guard);
    if (__atomic_load_n(&bytes[0], __ATOMIC_ACQUIRE)) return 0;
    AcquireSRWLockExclusive(&g_guard_lock);
    while (!bytes[0] && bytes[1]) SleepConditionVariableSRW(&g_guard_changed, &g_guard_lock, INFINITE, 0);
    const int run = bytes[0] ? 0 : 1;
    if (run) bytes[1] = 1;
    ReleaseSRWLockExclusive(&g_guard_lock);
    return run;
}

extern "C" void __cxa_guard_release(std::int64_t* guard) {
    unsigned char* bytes = guard_bytes(guard);
    AcquireSRWLockExclusive(&g_guard_lock);
    bytes[1] = 0;
    __atomic_store_n(&bytes[0], 1, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_guard_lock);
    WakeAllConditionVariable(&g_guard_changed);
}

extern "C" void __cxa_guard_abort(std::int64_t* guard) {
    unsigned char* bytes = guard_bytes(guard);
    AcquireSRWLockExclusive(&g_guard_lock);
    bytes[1] = 0;
    ReleaseSRWLockExclusive(&g_guard_lock);
    WakeAllConditionVariable(&g_guard_changed);
}
