// A crypto library that misbehaves on request, for the binding's failure paths. The fault is read from
// the environment variable QORLEX_KRC_FAULT at every call, so one loaded copy plays every case:
//   null_factory   the export answers null
//   no_interface   the factory has no interfaces
//   wrong_type     every interface answers with another type's name
//   no_algorithm   the algorithm list lacks 0x12
//   no_crypt       0x12 is listed without its crypt function
//   crypt_fails    crypt answers a failure status
// Anything else (or nothing) delegates to the real engine.
#include "crypto_lib_interfaces.h"
#include "krc_engine.h"
#include "vd_win.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::atomic<long> g_released_wrong{0};

std::string fault() {
    char value[64] = {};
    DWORD n = GetEnvironmentVariableA("QORLEX_KRC_FAULT", value, sizeof(value));
    return n && n < sizeof(value) ? std::string(value) : std::string();
}

class impostor final : public KRCi_crypto_disk_algs {
public:
    const char* type_name() const override { return "KRCi_something_else"; }
    void release() override {
        ++g_released_wrong;
        delete this;
    }
    void unused_2() const override {}
    bool describe_algorithm(uint32_t, krc::algorithm_descriptor*) const override { return false; }
};

void info_other(krc::algorithm_info* info) {
    memset(info, 0, sizeof(*info));
    info->id = 0x11;
    info->context_size = 64;
}

void info_target(krc::algorithm_info* info) {
    memset(info, 0, sizeof(*info));
    info->id = krc::algorithm_aes256_any_length;
    info->context_size = 64;
}

uint32_t set_key(uint32_t, const uint8_t*, uint32_t, void*) { return 0; }
uint32_t failing_crypt(uint32_t, const void*, uint32_t, const uint8_t*, uint32_t, uint32_t, const uint8_t*, uint8_t*,
                       uint32_t) {
    return 0xCC000006u;
}

// The algorithm list of the faults that concern it; everything else is the real one.
class faulty_algorithms final : public KRCi_crypto_disk_algs {
public:
    explicit faulty_algorithms(std::string mode) : mode_(std::move(mode)) {}
    const char* type_name() const override { return krc::type_disk_algs; }
    void release() override { delete this; }
    void unused_2() const override {}
    bool describe_algorithm(uint32_t index, krc::algorithm_descriptor* out) const override {
        if (index >= 3) return false;
        memset(out, 0, sizeof(*out));
        if (index == 0) return true;  // a slot without an information function is skipped
        out->set_key = set_key;
        if (index == 1) {
            out->get_info = info_other;
            return true;
        }
        if (mode_ == "no_algorithm") {
            out->get_info = info_other;
        } else {
            out->get_info = info_target;
            if (mode_ == "crypt_fails") out->crypt = failing_crypt;
        }
        return true;
    }

private:
    std::string mode_;
};

class faulty_factory final : public KRCi_factory {
public:
    faulty_factory() : real_(krc::create_standard_factory()) {}
    const char* type_name() const override { return krc::type_factory; }
    void release() override {
        if (real_) real_->release();
        delete this;
    }
    uint32_t shutdown() override { return real_ ? real_->shutdown() : 0; }
    KRCi_object* get_interface(const char* name, uint32_t reserved) override {
        const std::string mode = fault();
        if (mode == "no_interface") return nullptr;
        if (mode == "wrong_type") return new impostor();
        if ((mode == "no_algorithm" || mode == "no_crypt" || mode == "crypt_fails") &&
            strcmp(name, krc::type_disk_algs) == 0)
            return new faulty_algorithms(mode);
        return real_ ? real_->get_interface(name, reserved) : nullptr;
    }

private:
    KRCi_factory* real_;
};

}  // namespace

extern "C" __declspec(dllexport) KRCi_factory* KRC_create_interface_factory() noexcept {
    if (fault() == "null_factory") return nullptr;
    return new faulty_factory();
}

// How many objects of the wrong type the caller has handed back.
extern "C" __declspec(dllexport) long krc_faulty_released_impostors() noexcept { return g_released_wrong.load(); }
