// libFuzzer entry: every input is an image file for one decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assets/ImageDecode.h"
#include "core/MemoryManager.h"
#include "platform/Thread.h"
#include "vm/Error.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    g_ErrorState.headless = true;
    g_ErrorState.suppressed = true;
    // Images up to 1024 pixels a side: decoding a larger canvas (a GIF of
    // 79 bytes may declare 2816 x 2304, every pixel then bled from its
    // neighbours) takes longer than the time limit in this instrumented
    // build, though its cost is only that of its size.
    ImageDecode_SetMaxDimension(1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<uint8_t> copy(data, data + size);
    int32_t w = -1, h = -1;
    const int32_t n = static_cast<int32_t>(copy.size());
#if defined(IMAGE_FUZZ_KIND_png)
    PNG_Decode(copy.data(), n, &w, &h, true);
    PNG_FreeReader();
#elif defined(IMAGE_FUZZ_KIND_jpeg)
    MEM_FREE(JPEG_Decode(copy.data(), n, &w, &h));
#elif defined(IMAGE_FUZZ_KIND_gif)
    MEM_FREE(ReadGIF(copy.data(), n, &w, &h, true));
#else
    MEM_FREE(QOI_Decode(copy.data(), n, &w, &h));
#endif
    return 0;
}
