// The async queue's payload maps as real ds_maps: released after their
// event, and response headers parsed into a request's header map.
#include "DsTestSupport.h"
#include "library/ds/DsAsyncMaps.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/Async.h"
#include "vm/RefTypes.h"

namespace {

class AsyncMapsTest : public DsTest {
protected:
    void SetUp() override {
        DsTest::SetUp();
        Ds_InstallAsyncMapHooks();
    }
    void TearDown() override {
        // The queue is shut down while the map hooks and the tables still stand.
        Async_Shutdown();
        AsyncMapHooks_Reset();
        DsTest::TearDown();
    }
    Val Find(int32_t map, const char* key) { return Call("ds_map_find_value", {Val(RValue_MakeRef(REFTAG_DS_MAP, map)), key}); }
};

TEST_F(AsyncMapsTest, APostedEventsMapIsDestroyedAfterItsEvent) {
    // Each entry is a name, a number and a text; with a null text the number is stored.
    const int32_t map = DsMap_CreateFromArgs(1, "status", 1.0, nullptr);
    ASSERT_GE(map, 0);
    AsyncEvent_PostMap(map, ASYNC_EVENT_SAVE_LOAD);
    EXPECT_NE(DsMap_Get(map), nullptr);
    Async_ProcessQueue();
    EXPECT_EQ(DsMap_Get(map), nullptr);
    // The global that names the event's map is back at -1, so no script can reach the destroyed
    // map through it.
    EXPECT_EQ(g_AsyncLoad, -1);
}

TEST_F(AsyncMapsTest, ResponseHeadersKeepTheFirstOfARepeatedName) {
    auto* request = new CAsyncRequest();
    request->Init("http://example.invalid/", 0, nullptr, nullptr, nullptr, false);
    ASSERT_GE(request->responseHeaders, 0);
    // A line splits at its first colon, so B keeps "x: y". The status line has no colon and adds
    // nothing, and the blank lines do not end the parse, which goes on to the second A.
    request->SetResponseHeaders("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n\nA: 2\r\nB: x: y\r\n");
    EXPECT_EQ(Find(request->responseHeaders, "A").Text(), "1");
    EXPECT_EQ(Find(request->responseHeaders, "B").Text(), "x: y");
    EXPECT_TRUE(Find(request->responseHeaders, "HTTP/1.1 200 OK").IsUndefined());
    const int32_t headers = request->responseHeaders;
    // Marked complete by hand, as no transfer is started here.
    request->state.store(ASYNC_COMPLETE);
    Async_ProcessQueue();  // the request goes, and its header map with it
    EXPECT_EQ(DsMap_Get(headers), nullptr);
}

}  // namespace
