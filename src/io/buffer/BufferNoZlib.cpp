// Builds without zlib: compression gives nothing.
#include "io/buffer/Buffer.h"
#include "io/buffer/ZStream.h"

// A null block with a size of 0 tells the caller there is no output.
uint8_t* CBuffer::Compress(int32_t, int32_t, uint32_t* outSize) {
    *outSize = 0;
    return nullptr;
}

uint8_t* CBuffer::Decompress(uint32_t* outSize) {
    *outSize = 0;
    return nullptr;
}

uint8_t* ZStream_Inflate(const uint8_t*, uint32_t, uint32_t, bool, uint32_t* outSize) {
    *outSize = 0;
    return nullptr;
}

bool ZDecompressStream(MemoryValueStream&, MemoryValueStream* out, size_t) {
    // Output left from earlier use is dropped before failing, so the caller can't take it for
    // decompressed data.
    out->Bytes().clear();
    out->Rewind();
    return false;
}
