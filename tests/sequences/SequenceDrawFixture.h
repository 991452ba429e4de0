// The drawing tests' set-up over a graphics fixture (the null device on the
// test host, Direct3D 11 under Wine): script state for the sequence
// objects, a room with one layer, the sequence hooks, and a tap that keeps
// every batch drawn for the reference rasteriser.
#pragma once

#include <string>
#include <vector>

#include "ScriptState.h"
#include "SequenceDrawScene.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "runtime/MainLoop.h"
#include "runtime/SubsystemHooks.h"
#include "sequences/AnimCurves.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceDraw.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequencePlayback.h"
#include "sequences/SequencesModule.h"
#include "support/RefRaster.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace seqdraw {

inline std::vector<RefDraw> g_tapped;
inline void Tap(int32_t type, const uint8_t* vertices, uint32_t count, int32_t format, CTexture*) {
    RefDraw d;
    d.type = type;
    d.format = format;
    d.count = count;
    d.vertices.assign(vertices, vertices + size_t(count) * uint32_t(format));
    d.wvp = g_Matrices[MATRIX_WORLD_VIEW_PROJECTION];
    d.blend = g_DeviceState.blendEnable;
    d.alphaTest = g_DeviceState.alphaTestEnable;
    d.alphaRef = g_DeviceState.alphaRef;
    g_tapped.push_back(std::move(d));
}

template <typename GraphicsFixture>
class SequenceDrawTest : public GraphicsFixture {
protected:
    void SetUp() override {
        GraphicsFixture::SetUp();
        vtest::ResetScriptState([](const ScriptErrorInfo&) {});
        ObjectModel_InstallHooks();
        Sequence_RegisterBuiltins();
        SequencePlayback_InstallHooks();
        LayerSystem_Shutdown();
        LayerSystem_Init();
        room = Room_Create();
        g_CurrentRoom = room;
        layer = Layer_CreateDynamic(room, 0);
        GameSpeed_Set(60);
        savedSprites.swap(g_Sprites);
        sprite = AddWhiteSprite();
        g_tapped.clear();
    }
    void TearDown() override {
        g_BatchTap = nullptr;
        g_CurrentRoom = nullptr;
        Room_ClearLayers(room);
        delete static_cast<RoomLayers*>(room->layers);
        room->layers = nullptr;
        Room_Delete(room);
        LayerSystem_Shutdown();
        for (CSprite* s : g_Sprites) delete s;
        g_Sprites.swap(savedSprites);
        Sequences_FreeAll();
        Sequence_ResetClasses();
        Keyframes_ResetClasses();
        KeyframeData_ResetClasses();
        SequenceTracks_ResetClasses();
        SequencePlayback_ResetClasses();
        SubsystemHooks_Reset();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        GraphicsFixture::TearDown();
    }
    // One frame: the element's update, then a clear and its draw, the
    // batches tapped.
    void DrawFrame(CLayerElement* e) {
        Sequence_UpdateElement(e->id, e, false);
        g_tapped.clear();
        ASSERT_TRUE(Graphics_BeginFrame());
        Graphics_ClearColour(kClear);
        g_BatchTap = Tap;
        SequenceElement_Draw(e);
        Graphics_FlushBatch();
        g_BatchTap = nullptr;
    }
    RefImage Reference() const {
        RefImage ref(GraphicsFixture::kWidth, GraphicsFixture::kHeight, kClear);
        for (const RefDraw& d : g_tapped) RefRaster_Draw(ref, d);
        return ref;
    }
    // The colour the moved sprite shows: the tint over white.
    static uint32_t TintPixel() { return 0xFF000000u | (MovedSprite::kTint & 0xFFFFFF); }

    CRoom* room = nullptr;
    CLayer* layer = nullptr;
    int32_t sprite = -1;
    std::vector<CSprite*> savedSprites;
};

}  // namespace seqdraw
