// The FUSE operation table of the volume.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse.h>

namespace qvol {

const fuse_operations& volume_operations();

} // namespace qvol
