#ifndef BX_METRICS_PHYSICALDISKNAMES_H
#define BX_METRICS_PHYSICALDISKNAMES_H

#include "util/ArrayList.h"

namespace util {

// The device paths probed for physical disks, in the order they are listed: /dev/hda to
// /dev/hdh, then /dev/sda to /dev/sdf.
class PhysicalDiskNames : public ArrayList<const char*> {
public:
    PhysicalDiskNames();
    ~PhysicalDiskNames() override;

    // The one process-wide list.
    static const PhysicalDiskNames& get();
};

}  // namespace util

#endif
