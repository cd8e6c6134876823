// Everything one mounted volume holds, shared by its file-system operations.
#pragma once

#include "content_io.h"
#include "control_protocol.h"
#include "creation_rules.h"
#include "key_table.h"
#include "path_resolver.h"

#include <atomic>
#include <ctime>
#include <string>

namespace qvol {

struct Volume {
    explicit Volume(std::string backing_root)
        : paths(std::move(backing_root)), content(keys), control(paths, keys, rules, content)
    {
    }

    PathResolver paths;
    KeyTable keys;
    CreationRules rules;
    ContentIo content;
    ControlProtocol control;
    std::atomic<std::uint64_t> next_session{1};
    std::time_t mounted_at = std::time(nullptr);
    bool case_folding_name = true; // every folder answers PathResolver::case_folding_name
};

} // namespace qvol
