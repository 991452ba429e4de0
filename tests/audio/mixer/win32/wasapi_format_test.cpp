// Endpoint mix formats: which ones the output device fills and how.

#include "audio/mixer/win32/WasapiFormat.h"

#include <gtest/gtest.h>

#include <ksmedia.h>

using namespace mixer;

namespace {

// Describes endpoint formats by hand, without opening an endpoint, and checks the layout and
// encoding that Wasapi_DescribeMixFormat reports for them. Extensible turns a channel count,
// sample sizes and subtype into a consistent extensible format, and the test runs each table row
// through it. Two more cases follow: one spoils a consistent format, the other uses the shorter
// structure.
WAVEFORMATEXTENSIBLE Extensible(int channels, int bits, int validBits, bool isFloat, int rate) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = static_cast<WORD>(channels);
    f.Format.nSamplesPerSec = static_cast<DWORD>(rate);
    f.Format.wBitsPerSample = static_cast<WORD>(bits);
    // Multiplying before dividing keeps sizes that are not whole bytes exact: two 12-bit channels
    // give 24 / 8 = 3, while 12 / 8 first would give 2.
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * static_cast<DWORD>(rate);
    // The extension adds 22 bytes to WAVEFORMATEX: 2 for the valid bits, 4 for the channel mask,
    // 16 for the subtype.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = static_cast<WORD>(validBits);
    f.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

}  // namespace

TEST(WasapiFormat, MixFormatsMapToLayoutAndEncodingOrAreRefused) {
    struct Case {
        const char* name;
        int channels, bits, valid;
        bool isFloat;
        bool ok;
        int format;
        SampleEncoding encoding;
    } cases[] = {
        {"stereo float", 2, 32, 32, true, true, kFormatStereoFloat, SampleEncoding::kFloat32},
        {"7.1 float", 8, 32, 32, true, true, kFormat71_32, SampleEncoding::kFloat32},
        {"stereo 16", 2, 16, 16, false, true, kFormatStereo16, SampleEncoding::kInt16},
        {"5.1 16", 6, 16, 16, false, true, kFormat51_16, SampleEncoding::kInt16},
        {"stereo 8", 2, 8, 8, false, true, kFormatStereo8, SampleEncoding::kUInt8},
        {"stereo 24 packed", 2, 24, 24, false, true, kFormatStereoFloat, SampleEncoding::kInt24},
        {"stereo 24 in 32", 2, 32, 24, false, true, kFormatStereoFloat, SampleEncoding::kInt32},
        {"three channels", 3, 32, 32, true, false, 0, SampleEncoding::kFloat32},
        {"five channels", 5, 16, 16, false, false, 0, SampleEncoding::kFloat32},
        {"double", 2, 64, 64, true, false, 0, SampleEncoding::kFloat32},
        {"12-bit", 2, 12, 12, false, false, 0, SampleEncoding::kFloat32},
    };
    for (const Case& c : cases) {
        WAVEFORMATEXTENSIBLE f = Extensible(c.channels, c.bits, c.valid, c.isFloat, 44100);
        int format = 0;
        SampleEncoding encoding = SampleEncoding::kFloat32;
        bool ok = Wasapi_DescribeMixFormat(&f.Format, &format, &encoding);
        EXPECT_EQ(ok, c.ok) << c.name;
        // A refused row's format and encoding are only fillers, so they are not compared.
        if (ok && c.ok) {
            EXPECT_EQ(format, c.format) << c.name;
            EXPECT_EQ(encoding, c.encoding) << c.name;
        }
    }
    // A block size that does not match channels x sample size is refused.
    WAVEFORMATEXTENSIBLE odd = Extensible(2, 16, 16, false, 48000);
    // Two 16-bit channels take 4 bytes a frame, so 6 contradicts the other fields.
    odd.Format.nBlockAlign = 6;
    int format = 0;
    SampleEncoding encoding{};
    EXPECT_FALSE(Wasapi_DescribeMixFormat(&odd.Format, &format, &encoding));
    // The plain float tag without the extension.
    WAVEFORMATEX plain{};
    plain.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    plain.nChannels = 2;
    plain.nSamplesPerSec = 48000;
    plain.wBitsPerSample = 32;
    // 2 channels x 32 bits / 8 = 8; cbSize stays 0 because no extension follows.
    plain.nBlockAlign = 8;
    EXPECT_TRUE(Wasapi_DescribeMixFormat(&plain, &format, &encoding));
    EXPECT_EQ(format, kFormatStereoFloat);
}
