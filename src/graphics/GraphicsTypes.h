// Shared numbers of the graphics code: primitive types, the internal vertex
// formats, render-state indices and the results of device calls.
#pragma once

#include <cstdint>

// Primitive types of the batch (a fan is drawn as a triangle list).
enum PrimitiveType : int32_t {
    PRIM_NONE = -1,
    PRIM_POINTLIST = 1,
    PRIM_LINELIST = 2,
    PRIM_LINESTRIP = 3,
    PRIM_TRIANGLELIST = 4,
    PRIM_TRIANGLESTRIP = 5,
    PRIM_TRIANGLEFAN = 6,
};

// Internal vertex formats, named by their stride. A user format is
// VERTEX_FORMAT_USER | index.
constexpr int32_t VERTEX_FORMAT_XYZC = 16;      // x, y, z, colour
constexpr int32_t VERTEX_FORMAT_UVCXYZ = 24;    // u, v, colour, x, y, z
constexpr int32_t VERTEX_FORMAT_XYZNCUV = 36;   // x, y, z, normal, colour, u, v
constexpr int32_t VERTEX_FORMAT_USER = 0x1000000;

// Usage codes of vertex elements and shader inputs, and their semantic names.
enum VertexUsage : int32_t {
    VERTEX_USAGE_INVALID = 0,
    VERTEX_USAGE_POSITION = 1,
    VERTEX_USAGE_COLOR = 2,
    VERTEX_USAGE_NORMAL = 3,
    VERTEX_USAGE_TEXCOORD = 4,
    VERTEX_USAGE_BLENDWEIGHT = 5,
    VERTEX_USAGE_BLENDINDICES = 6,
    VERTEX_USAGE_PSIZE = 7,
    VERTEX_USAGE_TANGENT = 8,
    VERTEX_USAGE_BINORMAL = 9,
    VERTEX_USAGE_TESSFACTOR = 10,
    VERTEX_USAGE_POSITIONT = 11,
    VERTEX_USAGE_FOG = 12,
    VERTEX_USAGE_DEPTH = 13,
    VERTEX_USAGE_SAMPLE = 14,
    VERTEX_USAGE_COUNT = 15,
};
inline const char* VertexUsage_SemanticName(int32_t usage) {
    static const char* const kNames[VERTEX_USAGE_COUNT] = {
        "INVALID", "POSITION", "COLOR",      "NORMAL",    "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES", "PSIZE",
        "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG",      "DEPTH",       "SAMPLE"};
    return usage >= 0 && usage < VERTEX_USAGE_COUNT ? kNames[usage] : "INVALID";
}

// Direct3D 11 element formats the vertex layouts use.
constexpr int32_t DXGI_FORMAT_CODE_R32G32B32A32_FLOAT = 2;
constexpr int32_t DXGI_FORMAT_CODE_R32G32B32_FLOAT = 6;
constexpr int32_t DXGI_FORMAT_CODE_R32G32_FLOAT = 16;
constexpr int32_t DXGI_FORMAT_CODE_R8G8B8A8_UNORM = 28;
constexpr int32_t DXGI_FORMAT_CODE_R8G8B8A8_UINT = 30;
constexpr int32_t DXGI_FORMAT_CODE_R32_FLOAT = 41;

struct VertexXYZC {
    float x, y, z;
    uint32_t colour;  // 0xAABBGGRR
};
struct VertexUVCXYZ {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
struct VertexXYZNCUV {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(VertexXYZC) == 16 && sizeof(VertexUVCXYZ) == 24 && sizeof(VertexXYZNCUV) == 36);

// Render-state indices of the state manager.
enum RenderStateIndex : int32_t {
    RS_ZENABLE = 1,
    RS_FILLMODE = 2,
    RS_ZWRITEENABLE = 4,
    RS_ALPHATESTENABLE = 5,
    RS_SRCBLEND = 6,
    RS_DESTBLEND = 7,
    RS_CULLMODE = 8,
    RS_ZFUNC = 9,
    RS_ALPHAREF = 10,
    RS_ALPHABLENDENABLE = 12,
    RS_FOGENABLE = 13,
    RS_FOGCOLOR = 15,
    RS_FOGSTART = 17,
    RS_FOGEND = 18,
    RS_LIGHTING = 21,
    RS_COLORWRITEENABLE = 24,
    RS_STENCILENABLE = 25,
    RS_STENCILFAIL = 26,
    RS_STENCILZFAIL = 27,
    RS_STENCILPASS = 28,
    RS_STENCILFUNC = 29,
    RS_STENCILREF = 30,
    RS_STENCILMASK = 31,
    RS_STENCILWRITEMASK = 32,
    RS_SEPARATEALPHABLENDENABLE = 33,
    RS_SRCBLENDALPHA = 34,
    RS_DESTBLENDALPHA = 35,
    RS_BLENDOP = 36,
    RS_BLENDOPALPHA = 37,
    RS_COUNT = 38,
};
constexpr int32_t TEXTURE_STAGES = 8;
constexpr int32_t SAMPLER_STATES = 10;
enum SamplerStateIndex : int32_t {
    SS_MAGFILTER = 0,
    SS_MINFILTER = 1,
    SS_ADDRESSU = 2,
    SS_ADDRESSV = 3,
    SS_MIPFILTER = 4,
    SS_MINMIP = 5,
    SS_MAXMIP = 6,
    SS_MIPBIAS = 7,
    SS_MAXANISOTROPY = 8,
    SS_MIPENABLE = 9,
};

// Results of device calls: HRESULT values (negative = failure).
using GpuResult = int32_t;
constexpr GpuResult GPU_OK = 0;
constexpr GpuResult GPU_E_FAIL = int32_t(0x80004005u);
constexpr GpuResult GPU_E_OUTOFMEMORY = int32_t(0x8007000Eu);
constexpr GpuResult GPU_E_INVALIDARG = int32_t(0x80070057u);
constexpr GpuResult GPU_E_ACCESSDENIED = int32_t(0x80070005u);
constexpr GpuResult GPU_DXGI_INVALID_CALL = int32_t(0x887A0001u);
constexpr GpuResult GPU_DXGI_DEVICE_REMOVED = int32_t(0x887A0005u);
constexpr GpuResult GPU_DXGI_DEVICE_RESET = int32_t(0x887A0007u);
constexpr GpuResult GPU_DXGI_WAS_STILL_DRAWING = int32_t(0x887A000Au);
constexpr GpuResult GPU_DXGI_NOT_CURRENTLY_AVAILABLE = int32_t(0x887A0022u);
constexpr GpuResult GPU_DXGI_STATUS_OCCLUDED = int32_t(0x087A0001u);

// Screen flags of the game header.
constexpr uint32_t SCREEN_FULLSCREEN = 0x1;
constexpr uint32_t SCREEN_VSYNC = 0x2;
constexpr uint32_t SCREEN_INTERPOLATE = 0x8;
constexpr uint32_t SCREEN_KEEP_ASPECT = 0x10;
constexpr uint32_t SCREEN_SHOW_ONCE = 0x4000;
constexpr uint32_t SCREEN_BITBLT = 0x40000;
