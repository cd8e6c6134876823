#pragma once
// Which volumes a store folder holds records of, learnt from one listing of the folder and kept for the
// process while the folder's last-write time stays what it was. A file on a volume the store holds no
// record of has no tags, and the service can say so without opening the file for its id: under Wine
// that open, the id query and the close are three round trips to the server, the whole cost of asking a
// tree of untagged files for their tags, where looking at the folder's and the file's attributes is none.
// Only names added to the folder matter (records are written beside and renamed into place, which
// changes the folder's last-write time; a removed record only makes the answer more cautious). A folder
// whose last-write time is recent is not listed at all: a name added within the same tick of the file
// system's clock would leave that time as it was, and a store being written to would be listed anew for
// every question.
// Known limit: a store on a file system that does not update a folder's last-write time when a name is
// added to it (NTFS, ReFS and the file systems under Wine all do) could miss a record of another process.
#include <cstdint>
#include <string>

namespace ts {

class store_index {
public:
    // False only when the store folder certainly holds no record of the volume with this serial.
    static bool may_hold(const std::wstring& folder, uint64_t volume);
};

}  // namespace ts
