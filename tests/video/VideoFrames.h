// Reading the test clips' frames: frame n shows n in binary in its upper
// half (eight bars 20 pixels wide, bar i white when bit i is set) above a
// red lower half.
#pragma once

#include <cstdint>
#include <string>

namespace vtest {

// A test clip (built by the video tests' media step).
std::string VideoMedia(const char* name);
// The number an RGBA frame of a test clip shows (rows of `width` pixels);
// -1 when it shows none (a blank or wrongly ordered frame).
int32_t VideoFrameNumber(const uint8_t* rgba, uint32_t width, uint32_t height);
// The same from the nine pixels a game read: the bars' centres in the upper
// half, then the lower half's centre, each as 0xBBGGRR.
int32_t VideoFrameNumberFromPixels(const uint32_t bars[8], uint32_t lower);

}  // namespace vtest
