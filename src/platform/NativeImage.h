// The header check of a native library file before the system loader sees
// it: a file that is not a complete image of the kind this program loads
// (a truncated or foreign binary, a text file with a library's name) is
// refused with the reason, so the loader never maps a file that ends
// before the parts its headers name.
#pragma once

#include <cstdint>
#include <string>

enum NativeImageKind : int32_t {
    NATIVE_IMAGE_PE = 0,   // a Windows DLL (PE32+)
    NATIVE_IMAGE_ELF = 1,  // an ELF shared object (64-bit, little-endian)
};

// The bytes of a file's start (`head`, `headSize` of them) and the file's
// whole size. True when the headers, every table they name and every part
// of the file the loader maps lie inside the file, and the image is a
// library for `machine` (PE: the COFF machine code; ELF: e_machine).
// Otherwise false with the reason in *why. Headers that lie beyond the
// bytes given are refused too.
bool NativeImage_Check(NativeImageKind kind, uint16_t machine, const uint8_t* head, uint64_t headSize,
                       uint64_t fileSize, std::string* why);

// How much of a file's start the loaders read for the check: headers past
// it are refused.
constexpr uint64_t NATIVE_IMAGE_HEAD_BYTES = 1 << 20;
constexpr uint16_t PE_MACHINE_AMD64 = 0x8664;
