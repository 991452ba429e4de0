// Vertex formats that scripts declare (vertex_format_*): ordered elements
// with byte offsets, the stride, the usage mask and the input element
// descriptions of each element. Ids are VERTEX_FORMAT_USER | n, never reused.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/Shaders.h"

struct VertexFormatElementRecord {
    uint32_t offset = 0;
    int32_t type = 0;
    int32_t usage = 0;
    uint32_t bit = 0;
};
// An input element description: usage code in place of the semantic name.
struct VertexInputDesc {
    int32_t usage = 0;
    int32_t semanticIndex = 0;
    int32_t dxgiFormat = 0;
    uint32_t offset = 0;
};
struct VertexFormat {
    int32_t id = 0;
    std::vector<VertexFormatElementRecord> elements;
    std::vector<VertexInputDesc> descs;  // made by vertex_format_end
    uint32_t elementMask = 0;
    uint32_t stride = 0;
    uint32_t usageMask = 0;
};

// Element types 1..6 (float1..float4, colour, four bytes): size in bytes and
// DXGI format; other types have size 0.
uint32_t VertexType_Size(int32_t type);
int32_t VertexType_DxgiFormat(int32_t type);

// The format of an id, or null (a one-entry cache in front of the map).
VertexFormat* VertexFormat_Find(int32_t id);
// Appends an element to the format being declared.
void VertexFormat_AddElement(int32_t type, int32_t usage);
// Flushes the batch and frees every format (game end).
void VertexFormat_FreeAll();
// The stride and usage mask of a declared format; false when there is none.
bool VertexFormat_StrideAndUsage(int32_t id, uint32_t* stride, uint32_t* usageMask);
// The input elements of a declared format; false when there is none.
bool VertexFormat_Elements(int32_t id, std::vector<VertexFormatElement>* out);
void VertexFormat_RegisterBuiltins();
