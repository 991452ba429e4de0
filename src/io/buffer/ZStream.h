// Inflating a zlib stream held in a value stream (separately compressed
// texture data): an int32 length N at the cursor, then N bytes of zlib data;
// N = 0 means the whole stream from its start is the zlib data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/ValueStream.h"

// Largest output ZDecompressStream produces unless the caller asks for less.
constexpr size_t ZSTREAM_MAX_OUTPUT = size_t(256) << 20;

// Inflates into *out (emptied first; cursor at 0). N is bounded by the bytes
// that remain, and the output by maxOutput. False, with *out empty, for any
// zlib failure, input that ends before the stream does, or output past the
// cap.
bool ZDecompressStream(MemoryValueStream& in, MemoryValueStream* out, size_t maxOutput = ZSTREAM_MAX_OUTPUT);

// Inflates `size` bytes of zlib data into a new engine block (free with
// MEM_FREE) and its size in *outSize; the block starts at twice the input
// and doubles, up to maxOutput bytes. Output past maxOutput fails, except
// with `prefix`, where inflation stops there and the first maxOutput bytes
// (or the whole, shorter stream) are the result. Null, with a debug line,
// for a bad or cut-off stream, no memory or output past the cap.
uint8_t* ZStream_Inflate(const uint8_t* data, uint32_t size, uint32_t maxOutput, bool prefix, uint32_t* outSize);
