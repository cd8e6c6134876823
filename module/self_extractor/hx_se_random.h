#pragma once
// Random bytes for salts and verifiers, from the core service, and the user's message when there are none.
#include <cstdint>

namespace hx_se {

bool random_bytes(uint8_t* out, uint32_t count);

// Tells the user that no random numbers could be had (string resources 350 and 351). The salt asks for
// a foreground, topmost box; the verifier for a plain one.
void show_random_failure(bool foreground);

}  // namespace hx_se
