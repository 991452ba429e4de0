/*
 * Translates between sample format codes and their shape: two switches give the channel count and
 * sample size of a code, and a table leads back from a shape to a code. The way back is not exact:
 * the two Loki quad codes report four channels, but zbalFormatFor returns the plain quad codes for
 * that shape. No state is kept, so calls need no lock or order.
 */
#include "audio/mixer/MixerTypes.h"

using namespace mixer;

int zbalFormatChannels(int format) {
    switch (format) {
    case kFormatMono8: case kFormatMono16: case kFormatMonoFloat: case kFormatMonoDouble: return 1;
    case kFormatStereo8: case kFormatStereo16: case kFormatStereoFloat: case kFormatStereoDouble: return 2;
    case kFormatQuad8Loki: case kFormatQuad16Loki:
    case kFormatQuad8: case kFormatQuad16: case kFormatQuad32: return 4;
    case kFormat51_8: case kFormat51_16: case kFormat51_32: return 6;
    case kFormat61_8: case kFormat61_16: case kFormat61_32: return 7;
    case kFormat71_8: case kFormat71_16: case kFormat71_32: return 8;
    default: return 0;
    }
}

int zbalFormatBytesPerSample(int format) {
    switch (format) {
    case kFormatMono8: case kFormatStereo8: case kFormatQuad8Loki: case kFormatQuad8:
    case kFormat51_8: case kFormat61_8: case kFormat71_8: return 1;
    case kFormatMono16: case kFormatStereo16: case kFormatQuad16Loki: case kFormatQuad16:
    case kFormat51_16: case kFormat61_16: case kFormat71_16: return 2;
    case kFormatMonoFloat: case kFormatStereoFloat: case kFormatQuad32:
    case kFormat51_32: case kFormat61_32: case kFormat71_32: return 4;
    case kFormatMonoDouble: case kFormatStereoDouble: return 8;
    default: return 0;
    }
}

// Picks a row by channel count and a column by sample size: 6 channels with 2 bytes is row 3,
// column 1, so kFormat51_16. Counts such as 3 or 5 have no row, and 8-byte samples exist for mono
// and stereo alone.
int zbalFormatFor(int channels, int bytesPerSample) {
    static const int table[6][4] = {
        {kFormatMono8, kFormatMono16, kFormatMonoFloat, kFormatMonoDouble},
        {kFormatStereo8, kFormatStereo16, kFormatStereoFloat, kFormatStereoDouble},
        {kFormatQuad8, kFormatQuad16, kFormatQuad32, -1},
        {kFormat51_8, kFormat51_16, kFormat51_32, -1},
        {kFormat61_8, kFormat61_16, kFormat61_32, -1},
        {kFormat71_8, kFormat71_16, kFormat71_32, -1},
    };
    int row;
    switch (channels) {
    case 1: row = 0; break;
    case 2: row = 1; break;
    case 4: row = 2; break;
    case 6: row = 3; break;
    case 7: row = 4; break;
    case 8: row = 5; break;
    default: return -1;
    }
    int col;
    switch (bytesPerSample) {
    case 1: col = 0; break;
    case 2: col = 1; break;
    case 4: col = 2; break;
    case 8: col = 3; break;
    default: return -1;
    }
    return table[row][col];
}

// Narrower than zbalFormatChannels: quad and surround codes have a channel count but return false
// here, and BufferQueueEntry::UploadToBuffer then reports kInvalidEnum for them.
bool zbalFormatIsBufferFormat(int format) {
    switch (format) {
    case kFormatMono8: case kFormatMono16: case kFormatStereo8: case kFormatStereo16:
    case kFormatMonoFloat: case kFormatStereoFloat: case kFormatMonoDouble: case kFormatStereoDouble:
        return true;
    default:
        return false;
    }
}
