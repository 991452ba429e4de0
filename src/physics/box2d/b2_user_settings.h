// Settings the rigid-body library is compiled with, for the engine and for
// the library itself (both builds define B2_USER_SETTINGS). Installed beside
// the library's own headers by scripts/build-win-deps.sh and
// scripts/build-host-deps.sh; a change here rebuilds both libraries.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Lengths are metres.
#define b2_lengthUnitsPerMeter 1.0f

// Polygon fixtures and particle regions take up to 32 points. A polygon
// shape of 32 vertices still fits the library's small-block allocator.
#define b2_maxPolygonVertices 32

// One pointer-sized word of engine data per body, fixture and joint.
struct B2_API b2BodyUserData {
    b2BodyUserData() : pointer(0) {}
    uintptr_t pointer;
};

struct B2_API b2FixtureUserData {
    b2FixtureUserData() : pointer(0) {}
    uintptr_t pointer;
};

struct B2_API b2JointUserData {
    b2JointUserData() : pointer(0) {}
    uintptr_t pointer;
};

// Memory and logging go to the library's default functions.
B2_API void* b2Alloc_Default(int32 size);
B2_API void b2Free_Default(void* mem);
B2_API void b2Log_Default(const char* string, va_list args);

inline void* b2Alloc(int32 size) { return b2Alloc_Default(size); }
inline void b2Free(void* mem) { b2Free_Default(mem); }
inline void b2Log(const char* string, ...) {
    va_list args;
    va_start(args, string);
    b2Log_Default(string, args);
    va_end(args);
}
