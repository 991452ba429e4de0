// Turns the write-barrier audit on for every test of the program it is
// linked into (the native test build links it into each test program).
// VORREL_GC_AUDIT=0 in the environment leaves it off; =verbose also prints
// what it checked when the program ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GCAudit.h"
#include "core/GCBarrier.h"

namespace {

void Report(const std::string& text) {
    if (testing::UnitTest::GetInstance()->current_test_info()) ADD_FAILURE() << text;
    else std::fprintf(stderr, "%s", text.c_str());
}

bool g_foundAfterATest = false;

class AuditListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { GCAudit_Start(Report); }
    void OnTestEnd(const testing::TestInfo& test) override {
        // Stores made by engine code that the test called directly, with no
        // script run or frame after them; too late to fail the test itself,
        // so the program's exit status says it.
        if (GCAudit_Active() && GCAudit_Check("end of test") > 0) {
            std::fprintf(stderr, "(found after %s.%s ended)\n", test.test_suite_name(), test.name());
            g_foundAfterATest = true;
        }
        // Every push of a container has its pop: a container left on the
        // owner stack would take the barrier calls of later stores.
        if (GCAudit_Active() && GC_OwnerDepth() != 0) {
            std::fprintf(stderr, "the owner stack is %d deep after %s.%s ended\n", int(GC_OwnerDepth()),
                         test.test_suite_name(), test.name());
            g_foundAfterATest = true;
        }
        GCAudit_Stop();
    }
    void OnTestProgramEnd(const testing::UnitTest&) override {
        if (const char* env = std::getenv("VORREL_GC_AUDIT"); env && std::strcmp(env, "verbose") == 0) {
            const GCAuditCounts n = GCAudit_Counts();
            std::fprintf(stderr, "write-barrier audit: %lld checkpoints, %lld new references checked, %lld unseen\n",
                         static_cast<long long>(n.checkpoints), static_cast<long long>(n.checkedReferences),
                         static_cast<long long>(n.found));
        }
        if (!g_foundAfterATest) return;
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
};

bool Install() {
    const char* env = std::getenv("VORREL_GC_AUDIT");
    if (env && std::strcmp(env, "0") == 0) return false;
    testing::UnitTest::GetInstance()->listeners().Append(new AuditListener);
    return true;
}

const bool g_installed = Install();

}  // namespace
