/*
 * Holds the fourteen device paths of the table below in table order, in a list built with room for
 * 16 and shared read-only through get.
 */
#include "metrics/PhysicalDiskNames.h"

namespace util {

PhysicalDiskNames::PhysicalDiskNames() : ArrayList<const char*>(16) {
    static const char* const NAMES[] = {"/dev/hda", "/dev/hdb", "/dev/hdc", "/dev/hdd", "/dev/hde",
                                        "/dev/hdf", "/dev/hdg", "/dev/hdh", "/dev/sda", "/dev/sdb",
                                        "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"};
    for (const char* name : NAMES) {
        add(name);
    }
}

PhysicalDiskNames::~PhysicalDiskNames() = default;

const PhysicalDiskNames& PhysicalDiskNames::get() {
    // Built on the first call; C++ runs this initialization once, even across threads.
    static const PhysicalDiskNames names;
    return names;
}

}  // namespace util
