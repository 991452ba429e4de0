/*
 * Maps a file name to its bundle path on the calling thread, then hands a heap-allocated job to a
 * worker that reads the file and passes the block to the callback.
 */
#include "io/FileReadAsync.h"

#include <string>

#include "io/FileArea.h"
#include "platform/Jobs.h"

namespace {

struct ReadJob {
    std::string path;
    FileReadCallback callback;
    void* user;
};

void File_ReadAllJob(void* data) {
    auto* job = static_cast<ReadJob*>(data);
    uint32_t size = 0;
    // An empty mapped path skips the read and reaches the callback as a null block.
    uint8_t* block = job->path.empty() ? nullptr : File_ReadAll(job->path.c_str(), &size);
    job->callback(block, block ? size : 0, job->user);
    delete job;
}

}  // namespace

bool File_ReadAllAsync(const char* name, FileReadCallback callback, void* user) {
    JobManager* jobs = JobManager_Get();
    if (!name || !callback || !jobs) return false;
    auto* job = new ReadJob{std::string(), callback, user};
    File_MapToBundleArea(&job->path, name);
    // A negative result means the job was not queued, so it is still owned here and freed below.
    if (jobs->Submit(File_ReadAllJob, job, -1, nullptr, 0, false, Job_DeleteData<ReadJob>) < 0) {
        delete job;
        return false;
    }
    return true;
}
