#pragma once
// Algorithm 0x12: AES-256 over a buffer of any length, deterministic for a given key and IV.
//
// - A whole number of blocks: plain CBC, so every whole-block prefix of the ciphertext decrypts to the
//   same prefix of the plain text.
// - More than 16 bytes with a partial last block: CBC with ciphertext stealing in the CS2 arrangement
//   (NIST SP 800-38A addendum): the final partial block is padded with zeros for the chain, and the last
//   two ciphertext blocks are swapped, the former next-to-last one cut to the length of the tail. The
//   output is exactly as long as the input.
// - 1 to 15 bytes: a ten-round Feistel permutation of the bits, whose round function is AES-256 of the
//   round number, the length and the right half, masked with the IV. Short buffers so get a keyed
//   permutation instead of a key stream, which would repeat under a fixed IV.
//
// A 32-byte IV is folded into the 16-byte chain value (first half XOR second half); a 16-byte IV is used
// as it is.
#include <cstdint>

namespace krc {

uint32_t aes256_any_length_crypt(bool encrypt, const uint8_t key[32], const uint8_t* iv, uint32_t iv_length,
                                 uint8_t* data, uint32_t length) noexcept;

// Algorithm 0x11: AES-256 block by block (whole blocks only, no IV).
uint32_t aes256_ecb_crypt(bool encrypt, const uint8_t key[32], uint8_t* data, uint32_t length) noexcept;

}  // namespace krc
