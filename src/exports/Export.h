#ifndef BX_EXPORTS_EXPORT_H
#define BX_EXPORTS_EXPORT_H

// The one mark of a name a deliverable exports: C linkage and default visibility (everything
// else is hidden). Which names each deliverable exports is its export list in CMake; the
// entry points themselves live together in this folder, above every layer they call.
#define BX_EXPORT extern "C" __attribute__((visibility("default")))
// The same mark for exported data, which is defined inside an extern "C" block (a definition
// with extern in front would only declare it).
#define BX_EXPORT_DATA __attribute__((visibility("default")))

#endif
