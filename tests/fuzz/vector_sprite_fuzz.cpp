// libFuzzer entry: vector sprite data read into a sprite on the null device
// and released. The first byte picks the kind (bit 0: 1 kind 3, 0 kind 1)
// and, for kind 3, the version (the byte shifted right by one).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NullGraphics.h"
#include "assets/ImageDecode.h"
#include "assets/Sprite.h"
#include "assets/VectorSprite.h"
#include "platform/Thread.h"
#include "vm/Error.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    g_ErrorState.headless = true;
    g_ErrorState.suppressed = true;
    ImageDecode_SetMaxDimension(4096);
    fuzz::StartNullGraphics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    // A copy of exactly the input, so that reads past it are caught.
    std::vector<uint8_t> copy(data + 1, data + size);
    CSprite sprite;
    if (data[0] & 1) VectorSprite_LoadSvg(&sprite, copy.data(), copy.size(), 0, 0, data[0] >> 1, nullptr);
    else VectorSprite_LoadSwf(&sprite, copy.data(), copy.size(), 0, 0, nullptr);
    sprite.Free();
    return 0;
}
