// A null device started at 64 x 48 whose untextured batches (position and
// colour vertices) are collected as they are flushed, for tests of what the
// collision subsystem draws (paths, grids).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/host/NullDevice.h"
#include "support/GraphicsReset.h"

struct Strip {
    int32_t type;
    std::vector<VertexXYZC> vertices;
};

class UntexturedBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphicsTest_Reset();
        dev = &NullDevice_Get();
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_GpuDevice = dev;
        GraphicsStartInfo info;
        info.width = info.clientWidth = 64;
        info.height = info.clientHeight = 48;
        ASSERT_TRUE(GR_D3D_Init(info));
        Graphics_FlushBatch();
        Strips().clear();
        g_BatchTap = Tap;
    }
    void TearDown() override {
        GraphicsTest_Reset();
        dev->ReleaseDevice();
        dev->ClearRecords();
    }
    // The batches flushed since the test began (or since it cleared them).
    static std::vector<Strip>& Strips() {
        static std::vector<Strip> strips;
        return strips;
    }
    NullDevice* dev = nullptr;

private:
    static void Tap(int32_t type, const uint8_t* v, uint32_t count, int32_t format, CTexture*) {
        if (format != VERTEX_FORMAT_XYZC) return;
        Strip s{type, std::vector<VertexXYZC>(count)};
        std::memcpy(s.vertices.data(), v, count * sizeof(VertexXYZC));
        Strips().push_back(std::move(s));
    }
};
