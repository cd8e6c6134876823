#pragma once
// The byte buffer of attachment bodies and key blocks: foundation's zeroing bytes (every block zeroed
// before it is released, growth included; resizing for the caller to fill in does not zero first).
#include "vd_secret.h"

using HX_byte_buffer = vd::secret_bytes;
