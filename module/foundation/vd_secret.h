#pragma once
// Zeroing by construction: every buffer that may hold key material, a password or a reply carrying one
// is one of these types, so it is zeroed when it is released on every path, exceptions included, and
// nothing outside them zeroes by hand. The host process's memory ends up in crash dumps, hibernation
// and page files; a copy left behind after a call returns is a copy handed to whoever reads those.
//
// Header-only and free of <windows.h>, so that the Linux-native protected volume uses the same types.
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <cstring>

namespace vd {

namespace detail {
// The one zeroing primitive, used only by the types of this header (and foundation's own buffer
// types). The barrier tells the optimiser the zeroed memory is still read, so it may not drop the
// stores even though the memory is released right after; memset keeps large bodies fast.
inline void secure_zero(void* buffer, size_t bytes) noexcept {
    if (!buffer || !bytes) return;
    std::memset(buffer, 0, bytes);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}
}  // namespace detail

// Zeroes a range when the scope ends, however it ends (return, exception). `zero()` zeroes it early as
// well (it is zeroed again at the end, harmlessly).
class zero_scope {
public:
    zero_scope(void* buffer, size_t bytes) noexcept : buffer_(buffer), bytes_(bytes) {}
    // The whole of a plain object or array (a stack key block, a CNG blob header).
    template <typename T, typename = std::enable_if_t<std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>>>
    explicit zero_scope(T& object) noexcept : zero_scope(std::addressof(object), sizeof(T)) {}
    ~zero_scope() { zero(); }
    zero_scope(const zero_scope&) = delete;
    zero_scope& operator=(const zero_scope&) = delete;
    void zero() noexcept { detail::secure_zero(buffer_, bytes_); }

private:
    void* buffer_;
    size_t bytes_;
};

// The scope guard in the form of WIL's SecureZeroMemory_scope_exit.
[[nodiscard]] inline zero_scope secure_zero_scope_exit(void* buffer, size_t bytes) noexcept {
    return zero_scope(buffer, bytes);
}

// An allocator whose every block is zeroed before it goes back to the heap. A standard container
// releases through its allocator also when it grows, so the old block of a reallocation is zeroed too.
// `construct` without arguments default-initialises: a container resized for the caller to fill in is
// not zeroed first (the bytes are written right after, and zeroed at the end like all others).
template <typename T>
struct zeroing_allocator {
    using value_type = T;
    zeroing_allocator() noexcept = default;
    template <typename U>
    zeroing_allocator(const zeroing_allocator<U>&) noexcept {}

    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* p, size_t count) noexcept {
        detail::secure_zero(p, count * sizeof(T));
        std::allocator<T>().deallocate(p, count);
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const zeroing_allocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const zeroing_allocator<U>&) const noexcept { return false; }
};

// An owned new[] block of `count` items, zeroed whole before it is deleted: the storage of a buffer
// type that hands its block on to a caller who frees it with delete[] (after zeroing it, as
// VD_string::wipe_and_free does).
template <typename T>
class zeroing_block {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    zeroing_block() noexcept = default;
    explicit zeroing_block(size_t count) : items_(new T[count]), count_(count) {}
    ~zeroing_block() { reset(); }
    zeroing_block(zeroing_block&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    zeroing_block& operator=(zeroing_block&& other) noexcept {
        if (this != &other) {
            reset();
            items_ = std::exchange(other.items_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    zeroing_block(const zeroing_block&) = delete;
    zeroing_block& operator=(const zeroing_block&) = delete;

    T* get() const noexcept { return items_; }
    size_t count() const noexcept { return count_; }
    explicit operator bool() const noexcept { return items_ != nullptr; }
    // Zeroes the items from `from` on (a text that was cut short).
    void zero_from(size_t from) noexcept {
        if (from < count_) detail::secure_zero(items_ + from, (count_ - from) * sizeof(T));
    }
    void reset() noexcept {
        if (items_) {
            detail::secure_zero(items_, count_ * sizeof(T));
            delete[] items_;
        }
        items_ = nullptr;
        count_ = 0;
    }
    // Hands the block on; the new owner zeroes it before deleting it.
    T* release() noexcept {
        count_ = 0;
        return std::exchange(items_, nullptr);
    }

private:
    T* items_ = nullptr;
    size_t count_ = 0;
};

// A text that may hold a password, a key in text form or a reply carrying one. The standard string
// keeps short texts inside the object itself, where the allocator never sees them (and a string that
// grows leaves part of that inner text behind); so this one always lives in an allocated block, and
// its text is zeroed also where it shrinks or is cleared.
template <typename Char>
class basic_secret_string : public std::basic_string<Char, std::char_traits<Char>, zeroing_allocator<Char>> {
    using base = std::basic_string<Char, std::char_traits<Char>, zeroing_allocator<Char>>;
    static constexpr size_t k_outside = 32;  // more than any in-object capacity

public:
    basic_secret_string() { base::reserve(k_outside); }
    basic_secret_string(const Char* text, size_t count) { reserve_then(count).assign(text, count); }
    basic_secret_string(const Char* text) : basic_secret_string(text, std::char_traits<Char>::length(text)) {}
    explicit basic_secret_string(std::basic_string_view<Char> text) : basic_secret_string(text.data(), text.size()) {}
    // A copy of a text that holds no secret itself (a request's head), for the zeroing text to grow from.
    basic_secret_string(const std::basic_string<Char>& text) : basic_secret_string(text.data(), text.size()) {}
    basic_secret_string(size_t count, Char c) { reserve_then(count).assign(count, c); }
    basic_secret_string(const basic_secret_string& other) : basic_secret_string(other.data(), other.size()) {}
    // A moved-from string keeps a fresh block of its own, so it is never back inside the object.
    basic_secret_string(basic_secret_string&& other) noexcept : base(std::move(other.as_base())) {
        try {
            other.base::reserve(k_outside);
        } catch (...) {  // left empty inside the object: nothing there to zero
        }
    }
    basic_secret_string& operator=(const basic_secret_string& other) {
        if (this != &other) reserve_then(other.size()).assign(other.data(), other.size());
        return *this;
    }
    basic_secret_string& operator=(basic_secret_string&& other) {
        if (this != &other) {
            clear();
            base::swap(other);
        }
        return *this;
    }
    ~basic_secret_string() { detail::secure_zero(base::data(), base::capacity() * sizeof(Char)); }

    basic_secret_string& operator=(std::basic_string_view<Char> text) {
        clear();
        reserve_then(text.size()).append(text.data(), text.size());
        return *this;
    }

    // Shortening zeroes what falls away; the block stays (and is zeroed when it goes).
    void clear() noexcept { resize(0); }
    void resize(size_t count) {
        if (count < base::size()) detail::secure_zero(base::data() + count, (base::size() - count) * sizeof(Char));
        base::resize(count);
    }
    void resize(size_t count, Char c) {
        if (count < base::size()) detail::secure_zero(base::data() + count, (base::size() - count) * sizeof(Char));
        base::resize(count, c);
    }
    void pop_back() { resize(base::size() - 1); }
    // The standard forms may move the text back into the object.
    void shrink_to_fit() = delete;

    base& as_base() noexcept { return *this; }
    const base& as_base() const noexcept { return *this; }
    std::basic_string_view<Char> view() const noexcept { return {base::data(), base::size()}; }

private:
    base& reserve_then(size_t count) {
        base::reserve(count < k_outside ? k_outside : count);
        return *this;
    }
};

using secret_string = basic_secret_string<wchar_t>;
using secret_narrow = basic_secret_string<char>;

// The bytes of a secret, or a buffer that may carry one (an attachment's body, a decoded key block):
// a vector over the zeroing allocator. Resizing for the caller to fill in does not zero first.
// `present` tells a secret that was given (possibly without bytes) from none at all.
class secret_bytes : public std::vector<unsigned char, zeroing_allocator<unsigned char>> {
    using base = std::vector<unsigned char, zeroing_allocator<unsigned char>>;

public:
    secret_bytes() noexcept = default;
    // A present secret holding a copy of the bytes (throws std::bad_alloc).
    secret_bytes(const unsigned char* bytes, size_t length) : base(bytes, bytes + length), present_(true) {}
    // A present secret of `length` zero bytes, for the caller to fill in.
    explicit secret_bytes(size_t length) : base(length, 0), present_(true) {}
    secret_bytes(const secret_bytes&) = default;
    secret_bytes(secret_bytes&& other) noexcept
        : base(std::move(static_cast<base&>(other))), present_(std::exchange(other.present_, false)) {}
    secret_bytes& operator=(const secret_bytes&) = default;
    secret_bytes& operator=(secret_bytes&& other) noexcept {
        if (this != &other) {
            base released;
            base::swap(released);  // zeroed as it goes
            base::swap(other);
            present_ = std::exchange(other.present_, false);
        }
        return *this;
    }

    bool present() const noexcept { return present_; }
    // Releases the bytes (zeroed) and the block; absent afterwards.
    void clear() noexcept {
        base released;
        base::swap(released);
        present_ = false;
    }
    // Changes the size; the bytes added are zero.
    void resize(size_t count) { base::resize(count, 0); }
    // Changes the size without touching the bytes added (the caller writes them).
    void resize_uninitialised(size_t count) { base::resize(count); }
    // Shrinks to `count` when the bytes behind it were never written.
    void drop_unwritten_tail(size_t count) {
        if (count < size()) base::resize(count);
    }
    void append(const unsigned char* bytes, size_t count) {
        if (count) insert(end(), bytes, bytes + count);
    }

private:
    bool present_ = false;
};

// A fixed-size secret (a session key, a derived key, a key block) that zeroes itself when it goes and
// on `clear`.
template <typename T, size_t N>
class secret_array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    secret_array() noexcept = default;
    ~secret_array() { clear(); }
    secret_array(const secret_array&) = delete;
    secret_array& operator=(const secret_array&) = delete;
    void clear() noexcept { detail::secure_zero(items_.data(), sizeof items_); }
    T* data() noexcept { return items_.data(); }
    const T* data() const noexcept { return items_.data(); }
    static constexpr size_t size() noexcept { return N; }
    static constexpr size_t bytes() noexcept { return N * sizeof(T); }
    T& operator[](size_t i) noexcept { return items_[i]; }
    const T& operator[](size_t i) const noexcept { return items_[i]; }
    T* begin() noexcept { return items_.data(); }
    T* end() noexcept { return items_.data() + N; }
    const T* begin() const noexcept { return items_.data(); }
    const T* end() const noexcept { return items_.data() + N; }

private:
    std::array<T, N> items_{};
};

}  // namespace vd
