// qorlex-volume BACKING_DIR MOUNT_POINT [FUSE options, e.g. -f]
#include "fuse_ops.h"
#include "volume.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

struct Arguments {
    std::string backing;
    bool have_backing = false;
};

// The first argument that is not an option becomes the backing folder. Returning 0 removes it from
// the list; returning 1 keeps the mount point and the options for fuse_main.
int take_option(void* data, const char* arg, int key, fuse_args*)
{
    auto* arguments = static_cast<Arguments*>(data);
    if (key == FUSE_OPT_KEY_NONOPT && !arguments->have_backing) {
        arguments->backing = arg;
        arguments->have_backing = true;
        return 0;
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    Arguments arguments;
    if (fuse_opt_parse(&args, &arguments, nullptr, take_option) != 0 || !arguments.have_backing) {
        std::fprintf(stderr, "usage: %s BACKING_DIR MOUNT_POINT [-f] [FUSE options]\n", argv[0]);
        return 2;
    }
    // Made absolute before fuse_main, which changes the working directory to / when it goes to the
    // background; a relative path would then lead elsewhere.
    char resolved[PATH_MAX];
    struct stat st {};
    if (!realpath(arguments.backing.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qorlex-volume: backing folder %s does not exist\n", arguments.backing.c_str());
        return 2;
    }
    fuse_opt_add_arg(&args, "-ofsname=qorlex-volume,subtype=qorlex");
    // The kernel already applied the caller's umask to the modes it hands over.
    umask(0);
    // Ownership stays here and fuse_main gets a bare pointer as private data, so the object must
    // live until fuse_main returns.
    auto volume = std::make_unique<qvol::Volume>(resolved);
    const int status = fuse_main(args.argc, args.argv, &qvol::volume_operations(), volume.get());
    fuse_opt_free_args(&args);
    return status;
}
