/*
 * Lets scripts open, steer, query and draw the one video player. Most builtins only pass a call on
 * or read a field of the player, while the drawing one also keeps a surface and a byte buffer in
 * g_draw between calls. Each draw reads a due frame into the buffer, copies it to the surface and
 * returns an array with a status and that surface. The stored handles can go stale between calls,
 * so they are looked up again before use.
 */
#include "video/VideoBuiltins.h"

#include <string>

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "video/VideoPlayer.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// What video_draw keeps between calls: the surface, the buffer that
// receives each frame, and their size (all negative when there are none).
struct VideoDrawState {
    double surface = -1;
    double buffer = -1;
    double width = -1;
    double height = -1;
};
VideoDrawState g_draw;

int32_t DrawSurface() { return int32_t(g_draw.surface); }
int32_t DrawBuffer() { return int32_t(g_draw.buffer); }

// The batch is flushed before the textures go, so that drawing already queued is not left without
// them. The handle is cleared even when the surface no longer exists, which makes a second call
// harmless.
void FreeSurface() {
    if (g_draw.surface >= 0 && Surface_Exists(DrawSurface())) {
        Graphics_FlushBatch();
        Surface_FreeTextures(DrawSurface());
        Surface_RemoveRecord(DrawSurface());
    }
    g_draw.surface = -1;
}

void FreeBuffer() {
    if (g_draw.buffer >= 0 && Buffer_Get(DrawBuffer())) Buffer_FreeSlot(DrawBuffer());
    g_draw.buffer = -1;
}

// A new surface and buffer of the stored size; the surface gets no depth buffer.
void CreateSurfaceAndBuffer(bool withoutDepth) {
    const int32_t w = int32_t(g_draw.width), h = int32_t(g_draw.height);
    const bool depth = g_Surfaces.depthByDefault;
    // The depth default is shared by all surface creation, so it is changed for this one call and
    // put back straight after.
    if (withoutDepth) g_Surfaces.depthByDefault = false;
    g_draw.surface = Surface_Create(w, h, -1, TEXTURE_FORMAT_RGBA8);
    g_Surfaces.depthByDefault = depth;
    FreeBuffer();
    // Four bytes per pixel: a 640 by 360 video takes 921600 bytes. The old buffer is freed just
    // above, but an old surface is the caller's to free.
    g_draw.buffer = Buffer_Create(int32_t(int64_t(w) * h * 4), BUFFER_FIXED, 1);
}

// The result is a plain number until the array exists, so a failed allocation still hands the
// script the status. The array holds the status, the surface and a surface reference of -1.
void SetArray(RValue& result, double status, int32_t surface) {
    result = RValue_MakeReal(status);
    ValueArray* a = ValueArray_Create();
    if (!a) return;
    const RValue items[3] = {RValue_MakeReal(status), RValue_MakeRef(REFTAG_SURFACE, surface),
                             RValue_MakeRef(REFTAG_SURFACE, -1)};
    for (const RValue& v : items) a->Push(&v);
    result.arr = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

void F_VideoOpen(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(0);
    const char* name = ZBGetString(args, 0);
    std::string path;
    // The bundle area wins over the save area when both hold the file. A name found in neither
    // goes to the player unchanged.
    if (File_MapToBundleArea(&path, name) >= 0 && !path.empty() && File_IsRegularFile(path.c_str())) {
        VideoPlayer_Open(path.c_str());
        return;
    }
    path.clear();
    if (File_MapToSaveArea(&path, name) >= 0 && !path.empty() && File_IsRegularFile(path.c_str())) {
        VideoPlayer_Open(path.c_str());
        return;
    }
    g_OutputChannel.Printf("Unable to find file in bundle or save area, passing to video open as-is (%s)\n", name);
    VideoPlayer_Open(name);
}

void F_VideoClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(0);
    VideoPlayer_Close();
}

void F_VideoDraw(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VideoPlayer* p = VideoPlayer_Get();
    const int32_t state = p ? p->state.load() : VIDEO_STATE_CLOSED;
    // With no open video everything kept is released, so a script that goes on drawing after the
    // end also frees the memory.
    if (!p || state == VIDEO_STATE_CLOSED) {
        FreeSurface();
        FreeBuffer();
        g_draw.width = g_draw.height = -1;
        return SetArray(result, -1, -1);
    }
    const bool haveSurface = g_draw.surface >= 0 && Surface_Exists(DrawSurface());
    // A paused video reads nothing and shows the picture already on the surface.
    if (state == VIDEO_STATE_PAUSED) return SetArray(result, 0, haveSurface ? DrawSurface() : -1);
    if (!haveSurface) {
        // A 1 by 1 surface stands in until the video's size is known. It also makes the size test
        // below fail for a lost surface, so that one is built again at full size.
        g_draw.width = g_draw.height = 1;
        CreateSurfaceAndBuffer(false);
    }
    if (p->width != 0 && p->height != 0 && (double(p->width) != g_draw.width || double(p->height) != g_draw.height)) {
        g_draw.width = p->width;
        g_draw.height = p->height;
        FreeSurface();
        CreateSurfaceAndBuffer(true);
    }
    CBuffer* b = g_draw.buffer >= 0 ? Buffer_Get(DrawBuffer()) : nullptr;
    // The frame read writes width * height * 4 bytes through a raw pointer, so a missing or too
    // small buffer must be refused here. For 1280 by 720 that is 3686400 bytes.
    if (!b || g_draw.surface < 0 || !Surface_Exists(DrawSurface()) ||
        uint64_t(b->m_size) < uint64_t(g_draw.width) * uint64_t(g_draw.height) * 4)
        return SetArray(result, -1, -1);
    const int32_t r = VideoPlayer_ReadFrame(b->m_data, uint32_t(g_draw.width), uint32_t(g_draw.height));
    if (r == VIDEO_FRAME_FAILED) return SetArray(result, -1, -1);
    if (r == VIDEO_FRAME_NEW) {
        // The pixels were written behind the buffer's back, so its used size is set by hand before
        // the copy to the surface. When no new frame was due, the surface keeps the last one.
        b->m_usedSize = b->m_size;
        g_BufferGraphicsHooks.setSurface(b, DrawSurface(), 0, false);
    }
    // The state is read again because reading the frame may have reached the end of the file. The
    // status is then -1, yet the surface with the last picture is still returned.
    const int32_t now = p->state.load();
    SetArray(result, now == VIDEO_STATE_END_REQUESTED || now == VIDEO_STATE_CLOSED ? -1 : 0, DrawSurface());
}

void F_VideoSetVolume(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(0);
    VideoPlayer_SetVolume(ZBGetReal(args, 0));
}

void F_VideoPause(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(0);
    VideoPlayer_Pause();
}

void F_VideoResume(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(0);
    VideoPlayer_Resume();
}

void F_VideoEnableLoop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(0);
    // The flag lives in the player record, so the call does nothing before a player exists.
    if (VideoPlayer* p = VideoPlayer_Get()) p->loop = ZBGetReal(args, 0) > 0.5;
}

void F_VideoSeekTo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(0);
    VideoPlayer_SeekTo(ZBGetReal(args, 0));
}

void F_VideoGetDuration(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const VideoPlayer* p = VideoPlayer_Get();
    // Times are kept in 100-ns units, and 10000 of them make a millisecond: 50000000 gives 5000.
    result = RValue_MakeReal(p ? double(p->duration) / 10000.0 : 0.0);
}

void F_VideoGetPosition(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const VideoPlayer* p = VideoPlayer_Get();
    // This is the end time of the frame last read, or the target of a later seek, and not the
    // running clock.
    result = RValue_MakeReal(p ? double(p->frameEnd) / 10000.0 : 0.0);
}

void F_VideoGetStatus(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const VideoPlayer* p = VideoPlayer_Get();
    const int32_t state = p ? p->state.load() : -1;
    // States other than these three, and a missing player, give 0.
    result = RValue_MakeReal(state == VIDEO_STATE_PREPARED  ? 1
                             : state == VIDEO_STATE_PLAYING ? 2
                             : state == VIDEO_STATE_PAUSED  ? 3
                                                            : 0);
}

void F_VideoGetFormat(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(0); }

void F_VideoIsLooping(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const VideoPlayer* p = VideoPlayer_Get();
    result = RValue_MakeReal(p && p->loop ? 1 : 0);
}

void F_VideoGetVolume(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const VideoAudioQueue* a = VideoAudioQueue_Get();
    if (!VideoPlayer_Get() || !a) {
        result = RValue_MakeReal(1);
        return;
    }
    // The gain is reported only while the sound really plays; a silent or stopped queue gives 0,
    // whereas a video without an audio record gives 1 above.
    result = RValue_MakeReal(a->sound != -1 && VideoPlayer_SoundPlaying() ? a->gain : 0.0);
}

}  // namespace

void Video_RegisterBuiltins() {
    Function_Add("video_open", F_VideoOpen, 1);
    Function_Add("video_close", F_VideoClose, 0);
    Function_Add("video_draw", F_VideoDraw, 0);
    Function_Add("video_set_volume", F_VideoSetVolume, 1);
    Function_Add("video_pause", F_VideoPause, 0);
    Function_Add("video_resume", F_VideoResume, 0);
    Function_Add("video_enable_loop", F_VideoEnableLoop, 1);
    Function_Add("video_seek_to", F_VideoSeekTo, 1);
    Function_Add("video_get_duration", F_VideoGetDuration, 0);
    Function_Add("video_get_position", F_VideoGetPosition, 0);
    Function_Add("video_get_status", F_VideoGetStatus, 0);
    Function_Add("video_get_format", F_VideoGetFormat, 0);
    Function_Add("video_is_looping", F_VideoIsLooping, 0);
    Function_Add("video_get_volume", F_VideoGetVolume, 0);
}

// The surface and buffer are freed through the stored handles, so this has to happen before the
// record is reset.
void Video_ResetDrawState() {
    FreeSurface();
    FreeBuffer();
    g_draw = VideoDrawState{};
}
