// libFuzzer entries over the sound files a game plays, through the audio
// library's stream decoders (each decoded to its end, block by block, as a
// decode task does):
//   audio_wav_fuzz  a WAV file streamed from disk, and its header read for
//                   a sound's length and rate
//   audio_ogg_fuzz  an embedded Ogg Vorbis image, and the same bytes as a
//                   streamed Ogg Vorbis file
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "audio/lib/Zbal.h"
#include "audio/lib/ZbalStreams.h"
#include "audio/mixer/BufferQueue.h"
#include "platform/Thread.h"

namespace {

void NoLog(int, const char*) {}

void DecodeAll(zbal::CompressedAudioStream& s) {
    std::vector<uint8_t> storage(16384);
    s.Open();
    // A bounded number of blocks, with a seek back half way.
    for (int i = 0; i < 256 && s.GetState() == zbal::kStreamReady; ++i) {
        BufferQueueEntry entry(storage.data(), storage.size(), 0);
        s.DecodeBlock(&entry);
        if (i == 2) s.Seek(0.01);
    }
    s.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    static const ZBAL_LoggerFunctions logger{NoLog};
    ZBAL_SetLogger(&logger);
    ZBAL_SetDecoderThreaded(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<uint8_t> copy(data, data + size);
    const std::string path = fuzz::ScratchDir() + "/sound";
    fuzz::WriteFile(path, data, size);
#if defined(AUDIO_FUZZ_wav)
    {
        zbal::WavFileStream s(path);
        DecodeAll(s);
    }
    zbal::AudioStreamInfo info;
    zbal::Audio_ReadWavFileInfo(path.c_str(), &info);
#else
    {
        zbal::VorbisMemoryStream s(copy.data(), uint32_t(copy.size()));
        DecodeAll(s);
    }
    {
        zbal::VorbisFileStream s(path);
        DecodeAll(s);
    }
    zbal::AudioStreamInfo info;
    zbal::Audio_ReadVorbisMemoryInfo(copy.data(), uint32_t(copy.size()), &info);
#endif
    return 0;
}
