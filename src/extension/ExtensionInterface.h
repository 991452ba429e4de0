// The table of runtime entry points an extension DLL's initialiser
// receives: 100 pointer-sized slots (800 bytes) through which native code
// reads script arguments, builds values, structs, arrays and ds_maps, posts
// async events and uses buffers, files and locks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t EXTENSION_INTERFACE_SLOTS = 100;
constexpr size_t EXTENSION_INTERFACE_SIZE = EXTENSION_INTERFACE_SLOTS * sizeof(void*);

struct ZBVorrelInterface {
    void* slots[EXTENSION_INTERFACE_SLOTS];
};
static_assert(sizeof(ZBVorrelInterface) == 800, "the table is 100 eight-byte slots");

// Fills the table (built anew for each initialiser call).
void ExtensionInterface_Fill(ZBVorrelInterface* table);

// The four functions handed to an export named "...RegisterCallbacks...":
// post an async event with a map, create a map, add a real, add a text.
struct ExtensionCallbacks {
    void* postMap;
    void* createMap;
    void* addReal;
    void* addString;
};
ExtensionCallbacks ExtensionInterface_Callbacks();
