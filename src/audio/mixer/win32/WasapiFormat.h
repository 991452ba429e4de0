#pragma once
// How an endpoint's mix format maps onto the mixer's layout codes and sample
// encodings.

#include "audio/mixer/MixerDevice.h"

#include <windows.h>
#include <mmreg.h>

// The layout code and sample encoding of a mix format; false for layouts the
// mixer cannot fill exactly (channel counts other than 1, 2, 4, 6, 7 and 8,
// sample types other than float32 and 8-, 16-, 24- and 32-bit integers, or a
// block size that is not channels x sample size): the open then fails and
// the null device runs.
bool Wasapi_DescribeMixFormat(const WAVEFORMATEX* format, int* formatCode, SampleEncoding* encoding);

// The float sample subformat of an extensible wave format.
inline const GUID kFloatSubFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Releases a COM interface the endpoint code holds and forgets it.
template <class T>
void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}
