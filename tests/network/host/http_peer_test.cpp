// HTTP requests against Python's ThreadingHTTPServer on loopback: the
// transport (bodies, lengths, TLS, the worker limit, refused headers) and
// the eight builtins with the maps their events carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../PeerSupport.h"
#include "core/RValue.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsAsyncMaps.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "network/Http.h"
#include "platform/Timing.h"
#include "runtime/Async.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

using namespace nettest;

namespace {

struct Outcome {
    int32_t id = -1;
    int32_t httpStatus = 0;
    int32_t result = 0;
    std::string body;
    int32_t contentLength = 0;
    int32_t capacity = 0;
    std::string error;
};
std::vector<Outcome> g_outcomes;

int32_t Capture(CAsyncRequest* r, void*, int32_t* outMap) {
    auto* h = static_cast<HttpRequest*>(r);
    Outcome o;
    o.id = r->id;
    o.httpStatus = r->status.load();
    o.result = h->result.load();
    o.body.assign(reinterpret_cast<const char*>(r->buffer), size_t(r->sizeDownloaded.load()));
    o.contentLength = r->contentLength.load();
    o.capacity = r->capacity;
    o.error = r->errorText;
    g_outcomes.push_back(o);
    *outMap = -1;
    return 0;
}

using EventMap = std::map<std::string, std::string>;
std::vector<EventMap> g_eventMaps;
bool (*g_realDestroy)(int32_t) = nullptr;

EventMap ReadMap(int32_t index) {
    EventMap out;
    DsLockGuard lock;
    DsMap* m = DsMap_Get(index);
    if (!m) return out;
    for (DsMapNode* n = m->First(); n; n = m->Next(n)) out[ZBGetString(&n->key, 0)] = ZBGetString(&n->value, 0);
    return out;
}

// Event maps are read just before the queue destroys them.
bool SnapshotThenDestroy(int32_t map) {
    const EventMap m = ReadMap(map);
    if (m.count("http_status")) g_eventMaps.push_back(m);
    return g_realDestroy(map);
}

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        g_outcomes.clear();
        g_eventMaps.clear();
        ASSERT_TRUE(server.Start({"http"}));
        base = "http://127.0.0.1:" + std::to_string(server.Port());
    }
    void TearDown() override { Async_Shutdown(); }
    // Runs the async pump until `n` outcomes (or event maps) are in.
    bool PumpUntil(const std::function<bool()>& done, int32_t timeoutMs = 20000) {
        const int64_t start = Timing_GetTime();
        while (!done()) {
            Async_ProcessQueue();
            maxWorkers = std::max(maxWorkers, Async_WorkerCount());
            if ((Timing_GetTime() - start) / 1000 > timeoutMs) return false;
            Platform_Sleep(2);
        }
        return true;
    }
    Peer server;
    std::string base;
    int32_t maxWorkers = 0;
};

}  // namespace

TEST_F(Http, GetBodiesLengthsAndFailures) {
    struct Case {
        const char* path;
        int32_t httpStatus;
        int32_t result;
        size_t bodySize;
        const char* body;
    };
    const Case cases[] = {
        {"/hello", 200, 0, 11, "hello world"},
        {"/missing", 404, 0, 8, "not here"},
        {"/nolength", 200, 0, 300000, nullptr},
        {"/bytes/400000", 200, 0, 400000, nullptr},
        // Cut short by the server: never a success with a short body.
        {"/short", 200, -1, 5000, nullptr},
        // A huge announced length is not allocated ahead.
        {"/huge", 200, -1, 1000, nullptr},
    };
    for (const Case& k : cases) {
        g_outcomes.clear();
        ASSERT_TRUE(Http_Get((base + k.path).c_str(), Capture, nullptr, nullptr));
        ASSERT_TRUE(PumpUntil([] { return g_outcomes.size() == 1; })) << k.path;
        const Outcome& o = g_outcomes[0];
        EXPECT_EQ(o.httpStatus, k.httpStatus) << k.path;
        EXPECT_EQ(o.result, k.result) << k.path << " " << o.error;
        EXPECT_EQ(o.body.size(), k.bodySize) << k.path;
        if (k.body) {
            EXPECT_EQ(o.body, k.body);
        }
        EXPECT_LT(o.capacity, 4 * 1024 * 1024) << k.path;
    }
}

TEST_F(Http, PostAndGeneralRequests) {
    ASSERT_TRUE(Http_Post((base + "/form").c_str(), "a=1&b=2", Capture, nullptr, nullptr));
    const std::string bytes("ab\0cd", 5);
    ASSERT_TRUE(Http_Request((base + "/put").c_str(), "PUT", "X-One: 1\r\nContent-Length: 5\r\n", bytes.data(), Capture,
                             nullptr, nullptr, 5000, 5, false));
    ASSERT_TRUE(Http_Request((base + "/headers").c_str(), "GET", "X-Two: two\r\n", nullptr, Capture, nullptr, nullptr,
                             5000, -1, false));
    ASSERT_TRUE(PumpUntil([] { return g_outcomes.size() == 3; }));
    for (const Outcome& o : g_outcomes) {
        if (o.body.rfind("POST", 0) == 0) {
            EXPECT_EQ(o.body, "POST application/x-www-form-urlencoded a=1&b=2");
        }
        if (o.body.rfind("PUT", 0) == 0) {
            EXPECT_EQ(o.httpStatus, 201);
            EXPECT_EQ(o.body.substr(0, 10), std::string("PUT ab\0cd\n", 10));
            EXPECT_NE(o.body.find("X-One: 1"), std::string::npos);
        }
        if (o.body.rfind("GET", 0) == 0) {
            EXPECT_NE(o.body.find("X-Two: two"), std::string::npos);
        }
    }
}

TEST_F(Http, RefusedHeadersAndHiddenCredentials) {
    const struct {
        const char* method;
        const char* headers;
    } refused[] = {
        {"GET", "X-A: 1\r\nX-B: 2\nInjected: yes\r\n"},
        {"GET", "No colon here\r\n"},
        {"GET\r\nX: y", ""},
        {"", ""},
    };
    for (const auto& k : refused) {
        g_outcomes.clear();
        ASSERT_TRUE(Http_Request((base + "/headers").c_str(), k.method, k.headers, nullptr, Capture, nullptr, nullptr,
                                 5000, -1, false));
        ASSERT_TRUE(PumpUntil([] { return g_outcomes.size() == 1; }));
        EXPECT_EQ(g_outcomes[0].result, -1) << k.headers;
        EXPECT_EQ(g_outcomes[0].body, "") << "nothing went out";
    }
    // A failing request's error text leaves the URL's credentials out.
    g_outcomes.clear();
    ASSERT_TRUE(Http_Get(("http://user:hunter2@127.0.0.1:" + std::to_string(server.Port()) + "/short").c_str(), Capture,
                         nullptr, nullptr));
    ASSERT_TRUE(PumpUntil([] { return g_outcomes.size() == 1; }));
    EXPECT_EQ(g_outcomes[0].result, -1);
    EXPECT_EQ(g_outcomes[0].error.find("hunter2"), std::string::npos) << g_outcomes[0].error;
    EXPECT_EQ(Http_UrlForMessages("https://user:pw@host:8/a@b"), "https://host:8/a@b");
}

TEST_F(Http, NineAtOnceUseEightWorkers) {
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(Http_Get((base + "/slow/" + std::to_string(i)).c_str(), Capture, nullptr, nullptr));
    EXPECT_EQ(Async_WorkerCount(), 8);
    ASSERT_TRUE(PumpUntil([] { return g_outcomes.size() == 9; }));
    EXPECT_EQ(maxWorkers, 8);
    for (const Outcome& o : g_outcomes) EXPECT_EQ(o.result, 0);
}

TEST_F(Http, HttpsWithTheTestCaOnly) {
    ASSERT_TRUE(Certificates().ok);
    Peer secure, selfSigned;
    ASSERT_TRUE(secure.Start({"http", Certificates().leafCert, Certificates().leafKey}));
    ASSERT_TRUE(selfSigned.Start({"http", Certificates().selfCert, Certificates().selfKey}));
    const std::string good = "https://localhost:" + std::to_string(secure.Port()) + "/hello";
    const std::string bad = "https://localhost:" + std::to_string(selfSigned.Port()) + "/hello";
    {
        TrustTestCa trust;
        ASSERT_TRUE(Http_Get(good.c_str(), Capture, nullptr, nullptr));
        ASSERT_TRUE(Http_Get(bad.c_str(), Capture, nullptr, nullptr));
        ASSERT_TRUE(PumpUntil([] { return g_outcomes.size() == 2; }));
    }
    ASSERT_TRUE(Http_Get(good.c_str(), Capture, nullptr, nullptr));
    ASSERT_TRUE(PumpUntil([] { return g_outcomes.size() == 3; }));
    int ok = 0;
    for (const Outcome& o : g_outcomes) {
        if (o.result == 0) {
            ++ok;
            EXPECT_EQ(o.body, "hello world");
        }
    }
    EXPECT_EQ(ok, 1) << "only the test CA's server while the CA is trusted";
}

// ---- the builtins ------------------------------------------------------------------------

namespace {
class HttpBuiltins : public Http {
protected:
    void SetUp() override {
        Http::SetUp();
        Function_FreeTable();
        Network_RegisterHttpBuiltins();
        Error_ResetState();
        g_ErrorState.suppressed = true;
        Ds_InstallAsyncMapHooks();
        g_realDestroy = g_AsyncMapHooks.destroy;
        g_AsyncMapHooks.destroy = SnapshotThenDestroy;
        saveDir = std::filesystem::temp_directory_path() / ("vorrel-http-" + std::to_string(getpid()));
        std::filesystem::create_directories(saveDir);
        FileArea_SetSaveDirectory((saveDir.string() + "/").c_str());
    }
    void TearDown() override {
        Http::TearDown();
        AsyncMapHooks_Reset();
        Function_FreeTable();
        Error_ResetState();
        std::filesystem::remove_all(saveDir);
    }
    RValue Call(const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* e = Function_GetEntry(index);
        RValue result = RValue_MakeReal(0);
        {
            CurrentBuiltinScope scope(e);
            e->function(result, nullptr, nullptr, int(args.size()), args.data());
        }
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    static RValue S(const char* t) {
        RValue v;
        RValue_InitString(&v, t);
        return v;
    }
    static RValue N(double v) { return RValue_MakeReal(v); }
    const EventMap* Event(double id) const {
        for (const EventMap& m : g_eventMaps) {
            if (m.count("id") && std::stod(m.at("id")) == id) return &m;
        }
        return nullptr;
    }
    std::filesystem::path saveDir;
};
}  // namespace

TEST_F(HttpBuiltins, UrlChecksIdsAndTimeouts) {
    for (const char* url : {"ftp://127.0.0.1/", "HTTP://127.0.0.1/", "127.0.0.1/hello", ""})
        EXPECT_EQ(Call("http_get", {S(url)}).real, -1) << url;
    const double first = Call("http_get", {S((base + "/hello").c_str())}).real;
    const double second = Call("http_get", {S((base + "/zero").c_str())}).real;
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(PumpUntil([&] { return Event(first) && Event(second); }));
    const EventMap& hello = *Event(first);
    EXPECT_EQ(hello.at("result"), "hello world");
    EXPECT_EQ(hello.at("http_status"), "200");
    EXPECT_EQ(hello.at("status"), "0");
    EXPECT_EQ(hello.at("url"), base + "/hello");
    EXPECT_EQ(Event(second)->at("result"), "before") << "the text ends at the zero byte";

    EXPECT_EQ(Call("http_get_connect_timeout", {}).real, 60000);
    const struct { double set, got; } clamps[] = {{0, 1}, {1000000, 600000}, {2500, 2500}};
    for (const auto& k : clamps) {
        Call("http_set_connect_timeout", {N(k.set)});
        EXPECT_EQ(Call("http_get_connect_timeout", {}).real, k.got);
    }
    Call("http_set_connect_timeout", {N(60000)});
    RValue empty = Call("http_get_request_crossorigin", {});
    EXPECT_STREQ(RValue_GetStringText(&empty), "");
    RValue_Free(&empty);
}

TEST_F(HttpBuiltins, RequestBodiesHeaderMapsAndDestinations) {
    // A Content-Length of 5 lowers a 10-byte buffer body.
    const int32_t body = Buffer_Create(16, BUFFER_FIXED, 1);
    std::memcpy(Buffer_Get(body)->m_data, "0123456789", 10);
    Buffer_Get(body)->m_usedSize = 10;
    const int32_t headers = DsMap_CreateFromArgs(2, "content-length", 5.0, nullptr, "X-Game", 0.0, "yes");
    const double put =
        Call("http_request", {S((base + "/put").c_str()), S("PUT"), N(headers), Buffer_MakeRef(body)}).real;
    // An empty buffer takes the response.
    const int32_t destination = Buffer_Create(4, BUFFER_GROW, 1);
    const double into =
        Call("http_request", {S((base + "/hello").c_str()), S("GET"), N(-1), Buffer_MakeRef(destination)}).real;
    EXPECT_EQ(Buffer_Get(destination)->m_refCount, 1);
    // A header that would split the request is refused.
    const int32_t evil = DsMap_CreateFromArgs(1, "X-Evil", 0.0, "a\r\nHost: elsewhere");
    EXPECT_EQ(Call("http_request", {S((base + "/headers").c_str()), S("GET"), N(evil), S("")}).real, -1);
    const double file = Call("http_get_file", {S((base + "/hello").c_str()), S("down/loaded.txt")}).real;
    ASSERT_TRUE(PumpUntil([&] { return Event(put) && Event(into) && Event(file); }));

    const EventMap& p = *Event(put);
    EXPECT_EQ(p.at("http_status"), "201");
    EXPECT_EQ(p.at("result").substr(0, 10), "PUT 01234\n");
    EXPECT_NE(p.at("result").find("content-length: 5"), std::string::npos) << p.at("result");

    const EventMap& b = *Event(into);
    EXPECT_EQ(b.at("result"), "11");
    EXPECT_EQ(b.at("contentLength"), "11");
    EXPECT_EQ(b.at("sizeDownloaded"), "11");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(destination)->m_data), 11), "hello world");
    EXPECT_EQ(Buffer_Get(destination)->m_refCount, 0);

    const EventMap& f = *Event(file);
    EXPECT_EQ(f.at("status"), "0");
    EXPECT_NE(f.at("result").find("down/loaded.txt"), std::string::npos);
    std::ifstream in(f.at("result"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "hello world");
    Buffer_FreeSlot(body);
    Buffer_FreeSlot(destination);
    DsMap_Destroy(headers);
    DsMap_Destroy(evil);
}

// http_get_file writes the body as it arrives, under a temporary name: the
// file's own name appears with the whole body, at the event, and nothing
// else is left in the folder. The request's own success does not enter the
// file or its status.
TEST_F(HttpBuiltins, FileDownloadsAppearWholeUnderTheirNameAtTheEvent) {
    struct Case {
        const char* path;
        const char* httpStatus;
        std::string body;
    };
    const Case cases[] = {
        {"/drip", "200", std::string(2000, 'd')},
        {"/bytes/400000", "200", std::string(400000, 'b')},
        {"/nolength", "200", std::string(300000, 'x')},
        {"/missing", "404", "not here"},
        // Cut short by the server: what came is written.
        {"/short", "200", std::string(5000, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::remove_all(saveDir / "got");
        const double id = Call("http_get_file", {S((base + c.path).c_str()), S("got/file.bin")}).real;
        ASSERT_GE(id, 0);
        bool early = false;
        ASSERT_TRUE(PumpUntil([&] {
            early = early || (!Event(id) && std::filesystem::exists(saveDir / "got" / "file.bin"));
            return Event(id) != nullptr;
        }));
        EXPECT_FALSE(early) << "the file was under its name before its event";
        const EventMap& e = *Event(id);
        EXPECT_EQ(e.at("status"), "0");
        EXPECT_EQ(e.at("http_status"), c.httpStatus);
        std::ifstream in(e.at("result"), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.size(), c.body.size());
        EXPECT_TRUE(text == c.body);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(saveDir / "got"))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"file.bin"});
    }
}

// A download that the game's end cuts off leaves nothing behind, neither
// under the file's name nor under a temporary one.
TEST_F(HttpBuiltins, AFileDownloadCutOffByTheGamesEndLeavesNothing) {
    const double id = Call("http_get_file", {S((base + "/stall").c_str()), S("cut/file.bin")}).real;
    ASSERT_GE(id, 0);
    // The first bytes have arrived.
    ASSERT_TRUE(PumpUntil([&] { return Async_WorkerCount() > 0; }));
    Platform_Sleep(200);
    EXPECT_FALSE(std::filesystem::exists(saveDir / "cut" / "file.bin")) << "nothing under the name while it runs";
    Async_Shutdown();
    EXPECT_EQ(Event(id), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(saveDir / "cut"));
}
