// qorlex-volume BACKING_DIR MOUNT_POINT [--no-case-folding-name] [FUSE options, e.g. -f]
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
    bool case_folding_name = true;
};

int take_option(void* data, const char* arg, int key, fuse_args*)
{
    auto* arguments = static_cast<Arguments*>(data);
    // Without the case-folding name Wine reads a whole folder for every name it misses, as on a file
    // system that does not fold case: how benchmarks measure what the name saves.
    if (std::string(arg) == "--no-case-folding-name") {
        arguments->case_folding_name = false;
        return 0;
    }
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
        std::fprintf(stderr, "usage: %s BACKING_DIR MOUNT_POINT [--no-case-folding-name] [-f] [FUSE options]\n", argv[0]);
        return 2;
    }
    char resolved[PATH_MAX];
    struct stat st {};
    if (!realpath(arguments.backing.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qorlex-volume: backing folder %s does not exist\n", arguments.backing.c_str());
        return 2;
    }
    fuse_opt_add_arg(&args, "-ofsname=qorlex-volume,subtype=qorlex");
    // The kernel already applied the caller's umask to the modes it hands over.
    umask(0);
    auto volume = std::make_unique<qvol::Volume>(resolved);
    volume->case_folding_name = arguments.case_folding_name;
    const int status = fuse_main(args.argc, args.argv, &qvol::volume_operations(), volume.get());
    fuse_opt_free_args(&args);
    return status;
}
