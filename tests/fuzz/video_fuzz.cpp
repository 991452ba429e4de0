// libFuzzer entry over the media files a game plays as video, through the
// test host's decoder: the file is opened as the player opens it, and
// decoded (a bounded number of samples, every video frame converted and
// every sound chunk made PCM, as the player asks for them) with a seek back
// to the start on the way.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "video/VideoDecoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_DebugOutputSinks.standardOutputSuppressed = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const std::string path = fuzz::ScratchDir() + "/clip.webm";
    fuzz::WriteFile(path, data, size);
    VideoSourceInfo info;
    std::unique_ptr<VideoDecoder> decoder;
    if (VideoBackend_Platform().open(path.c_str(), &info, &decoder) != 1 || !decoder) return 0;
    bool sought = false;
    for (int i = 0; i < 400; ++i) {
        VideoSampleInfo s;
        if (decoder->ReadSample(&s) < 0) break;
        if (s.flags & VIDEO_READ_END_OF_STREAM) {
            if (sought) break;
            sought = true;
            decoder->SetPosition(0);
            continue;
        }
        if (!s.hasSample) break;
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (info.streams.size() > size_t(s.stream) && info.streams[size_t(s.stream)] == VideoStreamKind::Video) {
            decoder->KeepSample();
            if (decoder->LockKeptFrame(&bytes, &length)) decoder->UnlockKeptFrame();
            decoder->Stride();
        } else if (decoder->LockSample(&bytes, &length)) {
            decoder->UnlockSample();
        }
        if (i == 20 && !sought) {
            sought = true;
            decoder->SetPosition(0);
        }
    }
    return 0;
}
