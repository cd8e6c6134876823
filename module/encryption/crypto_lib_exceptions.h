#pragma once
// The crypto library binding's own exception family. It never leaves Crypto_lib: every member catches
// it, traces its text and answers false.
#include <cstdint>
#include <exception>

class KRC_exception : public std::exception {
public:
    KRC_exception(uint32_t code, const char* message) noexcept;
    ~KRC_exception() override = default;
    // "[0x%08lX] %s" with the code and the message, at most 511 characters.
    virtual const char* text() const noexcept { return text_; }
    virtual uint32_t code() const noexcept { return code_; }
    const char* what() const noexcept override { return text_; }

private:
    uint32_t code_;
    char text_[512];
};

class KRC_invalid_parameter_exception : public KRC_exception {
public:
    explicit KRC_invalid_parameter_exception(const char* message) noexcept : KRC_exception(0xCC000003u, message) {}
};

class KRC_initialization_exception : public KRC_exception {
public:
    explicit KRC_initialization_exception(const char* message) noexcept : KRC_exception(0xCC000007u, message) {}
};

class KRC_interface_not_found_exception : public KRC_exception {
public:
    explicit KRC_interface_not_found_exception(const char* message) noexcept
        : KRC_exception(0xCC00000Au, message) {}
};
