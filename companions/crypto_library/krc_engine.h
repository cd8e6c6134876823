#pragma once
// The crypto library's objects behind its one export. Both DLL builds (standard and FIPS) and programs
// that carry the library inside them (the extractor stub) create the factory here.
#include "crypto_lib_interfaces.h"

namespace krc {

// A new factory (released through its slot 1), or null when CNG cannot be had. The FIPS build reports
// itself in every algorithm's information record and accepts only PBKDF2 parameters of SP 800-132
// strength (at least 1000 iterations and a derived key of at least 14 bytes; the salt area is always
// 32 bytes).
KRCi_factory* create_factory(bool fips) noexcept;

// The standard build's factory, in the shape of the export (for programs that link the library in).
KRCi_factory* create_standard_factory() noexcept;

}  // namespace krc
