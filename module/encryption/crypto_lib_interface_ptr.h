/*
 * A move-only holder: a move empties its source, so two holders never release the same reference,
 * and an empty one releases nothing.
 */
#pragma once
// Owner of one crypto library interface: releases it (slot 1) when it goes.
#include "crypto_lib_interfaces.h"

#include <utility>

template <typename T>
class KRC_interface_ptr {
public:
    KRC_interface_ptr() noexcept = default;
    explicit KRC_interface_ptr(T* p) noexcept : p_(p) {}
    ~KRC_interface_ptr() { reset(); }
    KRC_interface_ptr(KRC_interface_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    KRC_interface_ptr& operator=(KRC_interface_ptr&& o) noexcept {
        // Without this test a self-move would release the interface and leave the holder empty.
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    KRC_interface_ptr(const KRC_interface_ptr&) = delete;
    KRC_interface_ptr& operator=(const KRC_interface_ptr&) = delete;

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        // The member is nulled before release runs, so a repeated reset finds nothing to release.
        if (T* p = std::exchange(p_, nullptr)) p->release();
    }

private:
    T* p_ = nullptr;
};
