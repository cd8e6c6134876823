/*
 * Runs OpenSSL ciphers in place over the caller's bytes. File content uses counter mode, where the
 * same XOR encrypts and decrypts, so apply needs no direction; transform takes one. A new context
 * for each call means that no cipher state carries over between calls.
 */
#include "ciphers.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace qvol {

namespace {

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// Adds from the last byte upwards with carry: a nonce ending in 00 FF plus index 1 ends in 01 00.
// A carry out of the first byte is dropped.
Nonce counter_block(const Nonce& nonce, std::uint64_t block_index)
{
    Nonce block = nonce;
    std::uint64_t carry = block_index;
    for (int i = 15; i >= 0 && carry != 0; --i) {
        const std::uint64_t sum = block[i] + (carry & 0xFF);
        block[i] = static_cast<std::uint8_t>(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
    return block;
}

bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* data, std::size_t size)
{
    // OpenSSL takes lengths as int, hence pieces of at most 1 MiB. The context keeps its place in
    // the key stream between them.
    while (size > 0) {
        const int chunk = static_cast<int>(size > (1u << 20) ? (1u << 20) : size);
        int written = 0;
        if (EVP_EncryptUpdate(ctx, data, &written, data, chunk) != 1 || written != chunk)
            return false;
        data += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return true;
}

} // namespace

bool ContentCipher::apply(const KeyMaterial& key, const Nonce& nonce, std::uint64_t offset,
                          std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return true;
    Context ctx(EVP_CIPHER_CTX_new());
    const Nonce iv = counter_block(nonce, offset / 16);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.content_key().data(), iv.data()) != 1)
        return false;
    // The counter can only address whole blocks. For offset 37 it starts at the nonce plus 2, and
    // 5 bytes of key stream are used up here first.
    std::uint8_t skip[16] = {};
    const std::size_t skip_size = offset % 16;
    if (skip_size != 0 && !update(ctx.get(), skip, skip_size))
        return false;
    return update(ctx.get(), data, size);
}

bool BufferCipher::transform(const KeyMaterial& key, bool encrypt, std::uint8_t* data, std::size_t size)
{
    if (size < min_size || size > max_size)
        return false;
    Context ctx(EVP_CIPHER_CTX_new());
    const std::uint8_t tweak[16] = {'q', 'o', 'r', 'l', 'e', 'x', ' ', 'b', 'u', 'f', 'f', 'e', 'r'};
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_xts(), nullptr, key.buffer_key().data(), tweak,
                                  encrypt ? 1 : 0) != 1)
        return false;
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), data, &written, data, static_cast<int>(size)) != 1 ||
        written != static_cast<int>(size))
        return false;
    return true;
}

bool random_bytes(std::uint8_t* data, std::size_t size)
{
    return size <= INT_MAX && RAND_bytes(data, static_cast<int>(size)) == 1;
}

} // namespace qvol
