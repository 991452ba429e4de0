#pragma once
// FilesTest with the buffer builtins, the async queue's map hooks and job
// workers: pipelines run as in a game, the test pumping the async queue and
// recording each Save-Load event's "id" and "status".

#include <chrono>
#include <vector>

#include "FilesTestSupport.h"
#include "vm/Function.h"

struct Event {
    int32_t id;
    int32_t status;
    bool operator==(const Event& o) const { return id == o.id && status == o.status; }
};

class AsyncFilesTest : public FilesTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Pumps until `n` events have been seen (false after 10 s).
    bool PumpUntil(size_t n);
    void PumpFor(std::chrono::milliseconds time);

public:
    static std::vector<Event> events;
};
