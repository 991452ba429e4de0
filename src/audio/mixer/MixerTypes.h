#pragma once
// Enum values of the mixer's call layer (the usual AL/ALC numbering plus the
// mixer's own states and parameters), speaker channels and format helpers.

#include <cstdint>

namespace mixer {

// Error codes.
constexpr std::uint32_t kNoError = 0;
constexpr std::uint32_t kInvalidName = 0xA001;
constexpr std::uint32_t kInvalidEnum = 0xA002;
constexpr std::uint32_t kInvalidValue = 0xA003;
constexpr std::uint32_t kInvalidOperation = 0xA004;
constexpr std::uint32_t kOutOfMemory = 0xA005;

// Source parameters.
constexpr int kSourceRelative = 0x0202;
constexpr int kConeInnerAngle = 0x1001;
constexpr int kConeOuterAngle = 0x1002;
constexpr int kPitch = 0x1003;
constexpr int kPosition = 0x1004;
constexpr int kDirection = 0x1005;
constexpr int kVelocity = 0x1006;
constexpr int kLooping = 0x1007;
constexpr int kBuffer = 0x1009;
constexpr int kGain = 0x100A;
constexpr int kMinGain = 0x100D;
constexpr int kMaxGain = 0x100E;
constexpr int kOrientation = 0x100F;
constexpr int kSourceState = 0x1010;
constexpr int kBuffersQueued = 0x1015;
constexpr int kBuffersProcessed = 0x1016;
constexpr int kBufferLoopStart = 0x1018;
constexpr int kBufferLoopEnd = 0x1019;
constexpr int kPendingState = 0x101C;
constexpr int kReferenceDistance = 0x1020;
constexpr int kRolloffFactor = 0x1021;
constexpr int kConeOuterGain = 0x1022;
constexpr int kMaxDistance = 0x1023;
constexpr int kSecOffset = 0x1024;
constexpr int kSampleOffset = 0x1025;
constexpr int kByteOffset = 0x1026;
constexpr int kSourceType = 0x1027;
constexpr int kSourceBus = 0x102A;
constexpr int kSourceBufferQueue = 0x102B;
constexpr int kSyncLeader = 0x102C;
constexpr int kRecordProcessed = 0x102D;
constexpr int kDopplerFactor = 0xC000;
constexpr int kDistanceModel = 0xD000;
constexpr int kNonSpatial = 0xE000;

// Source states.
constexpr std::uint32_t kStateInitial = 0x1011;
constexpr std::uint32_t kStatePlaying = 0x1012;
constexpr std::uint32_t kStatePaused = 0x1013;
constexpr std::uint32_t kStateStopped = 0x1014;
constexpr std::uint32_t kStateWaiting = 0x101A;
constexpr std::uint32_t kStateFading = 0x101B;

// Source types.
constexpr std::uint32_t kTypeStatic = 0x1028;
constexpr std::uint32_t kTypeStreaming = 0x1029;
constexpr std::uint32_t kTypeUndetermined = 0x1030;

// Distance models.
constexpr std::uint32_t kInverseDistance = 0xD001;
constexpr std::uint32_t kInverseDistanceClamped = 0xD002;
constexpr std::uint32_t kLinearDistance = 0xD003;
constexpr std::uint32_t kLinearDistanceClamped = 0xD004;
constexpr std::uint32_t kExponentDistance = 0xD005;
constexpr std::uint32_t kExponentDistanceClamped = 0xD006;
constexpr std::uint32_t kInverseDistanceFaded = 0xD007;
constexpr std::uint32_t kExponentDistanceFaded = 0xD008;

// Device queries.
constexpr int kCaptureDeviceSpecifier = 0x0310;
constexpr int kCaptureSamples = 0x0312;
constexpr int kDeviceSpecifier = 0x1005;

// Buffer formats.
constexpr int kFormatMono8 = 0x1100;
constexpr int kFormatMono16 = 0x1101;
constexpr int kFormatStereo8 = 0x1102;
constexpr int kFormatStereo16 = 0x1103;
constexpr int kFormatQuad8Loki = 0x10004;
constexpr int kFormatQuad16Loki = 0x10005;
constexpr int kFormatMonoFloat = 0x10010;
constexpr int kFormatStereoFloat = 0x10011;
constexpr int kFormatMonoDouble = 0x10012;
constexpr int kFormatStereoDouble = 0x10013;
constexpr int kFormatQuad8 = 0x1204, kFormatQuad16 = 0x1205, kFormatQuad32 = 0x1206;
constexpr int kFormat51_8 = 0x120A, kFormat51_16 = 0x120B, kFormat51_32 = 0x120C;
constexpr int kFormat61_8 = 0x120D, kFormat61_16 = 0x120E, kFormat61_32 = 0x120F;
constexpr int kFormat71_8 = 0x1210, kFormat71_16 = 0x1211, kFormat71_32 = 0x1212;

// Speaker channels: the index of a gain in a panning-table entry.
enum SpeakerChannel : std::int32_t {
    kFrontLeft = 0,
    kFrontRight = 1,
    kFrontCenter = 2,
    kLFE = 3,
    kBackLeft = 4,
    kBackRight = 5,
    kBackCenter = 6,
    kSideLeft = 7,
    kSideRight = 8,
};
constexpr int kMaxOutputChannels = 9;

// Sub-frame resolution of read positions.
constexpr int kFractionBits = 14;
constexpr std::uint32_t kFractionOne = 1u << kFractionBits;
constexpr std::uint32_t kFractionMask = kFractionOne - 1;

// Log levels of mixer texts.
constexpr int kLogInfo = 1;
constexpr int kLogError = 2;
constexpr int kLogWarning = 3;
constexpr int kLogNote = 4;

}  // namespace mixer

// Channels of a format code: 1, 2, 4, 6, 7 or 8; 0 for unknown codes.
int zbalFormatChannels(int format);
// Bytes per sample of a format code: 1, 2, 4 or 8; 0 for unknown codes.
int zbalFormatBytesPerSample(int format);
// The format code for a channel count and sample size (the mixer's table),
// or -1 when the combination has none.
int zbalFormatFor(int channels, int bytesPerSample);
// True for the ten mono and stereo codes that a buffer can hold.
bool zbalFormatIsBufferFormat(int format);
