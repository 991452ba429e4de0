// The test host's transports open their libraries on first use (libcurl on
// the first HTTP request, OpenSSL on the first WebSocket connection): what
// opening reports for a missing library or missing functions, and that a
// process maps them only once a transport starts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "network/Http.h"
#include "network/host/HttpCurl.h"
#include "network/host/TlsLibrary.h"

namespace {

bool AllFound(const CurlLibrary& c) {
    return c.global_init && c.easy_init && c.easy_setopt && c.easy_perform && c.easy_getinfo && c.easy_strerror &&
           c.easy_cleanup && c.slist_append && c.slist_free_all;
}

bool AnyFound(const CurlLibrary& c) {
    return c.global_init || c.easy_init || c.easy_setopt || c.easy_perform || c.easy_getinfo || c.easy_strerror ||
           c.easy_cleanup || c.slist_append || c.slist_free_all;
}

TEST(CurlLibrary, OpensTheLibraryOrSaysWhatIsMissing) {
    struct Case {
        const char* soname;
        bool opens;
        const char* errorHas;  // for a failure
    };
    const Case cases[] = {
        {kCurlSoname, true, ""},
        {"libvorrel-no-such-library.so.1", false, "libvorrel-no-such-library.so.1"},
        // A library that is there but is not libcurl.
        {"libz.so.1", false, "libz.so.1: no curl_global_init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        CurlLibrary lib;
        lib.easy_init = reinterpret_cast<CURL* (*)()>(&std::abort);  // a stale entry must not survive a failure
        std::string error;
        EXPECT_EQ(CurlLibrary_Open(c.soname, &lib, &error), c.opens);
        if (c.opens) {
            EXPECT_TRUE(AllFound(lib));
            EXPECT_NE(lib.easy_strerror(CURLE_OK), nullptr);
        } else {
            EXPECT_FALSE(AnyFound(lib));
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
        }
    }
}

TEST(CurlLibrary, MappedOnlyOnceTheTransportStarts) {
    // A fresh process: another case of this program may have started it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = dlopen(kCurlSoname, RTLD_NOW | RTLD_NOLOAD) != nullptr;
            const bool started = HttpTransport_Start();
            const bool after = dlopen(kCurlSoname, RTLD_NOW | RTLD_NOLOAD) != nullptr;
            std::_Exit(before ? 1 : !started ? 2 : !after ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TlsLibrary, OpensTheLibraryOrSaysWhatIsMissing) {
    struct Case {
        const char* soname;
        bool opens;
        const char* errorHas;  // for a failure
    };
    const Case cases[] = {
        {kTlsSoname, true, ""},
        {"libvorrel-no-such-library.so.1", false, "libvorrel-no-such-library.so.1"},
        {"libz.so.1", false, "libz.so.1: no TLS_client_method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        TlsLibrary lib;
        lib.SSL_free = reinterpret_cast<void (*)(SSL*)>(&std::abort);  // a stale entry must not survive a failure
        std::string error;
        EXPECT_EQ(TlsLibrary_Open(c.soname, &lib, &error), c.opens);
        if (c.opens) {
            // The crypto library's functions come through the TLS library.
            ASSERT_NE(lib.RAND_bytes, nullptr);
            ASSERT_NE(lib.X509_verify_cert_error_string, nullptr);
            unsigned char bytes[16] = {};
            EXPECT_EQ(lib.RAND_bytes(bytes, sizeof bytes), 1);
            EXPECT_STRNE(lib.X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED), "");
            EXPECT_NE(lib.TLS_client_method, nullptr);
            EXPECT_NE(lib.SSL_ctrl, nullptr);
        } else {
            EXPECT_EQ(lib.SSL_free, nullptr);
            EXPECT_EQ(lib.RAND_bytes, nullptr);
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
        }
    }
}

TEST(TlsLibrary, MappedOnlyOnceAConnectionAsksForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = dlopen(kTlsSoname, RTLD_NOW | RTLD_NOLOAD) != nullptr;
            std::string error;
            const bool got = TlsLibrary_Get(&error) != nullptr && TlsLibrary_Get(&error) == TlsLibrary_Get(&error);
            const bool after = dlopen(kTlsSoname, RTLD_NOW | RTLD_NOLOAD) != nullptr;
            std::_Exit(before ? 1 : !got ? 2 : !after ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The Content-Length of a transfer's raw headers: the last header of that
// name whose value is digits, matched in any case; a value that holds no
// digits (empty, a word, a sign) announces no length, and neither does a
// line without a colon.
TEST(CurlLibrary, ContentLengthIsTheLastHeaderThatHoldsALength) {
    const struct {
        const char* raw;
        int64_t length;
    } cases[] = {
        {"", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 12},
        {"HTTP/1.1 200 OK\r\ncontent-length:\t7\r\n", 7},
        {"Content-Length: 5\r\nContent-Length: 9\r\n", 9},
        {"Content-Length: 5\r\nContent-Length: x\r\n", 5},
        {"Content-Length:\r\n", -1},
        {"Content-Length:   \r\n", -1},
        {"Content-Length: abc\r\n", -1},
        {"Content-Length: -3\r\n", -1},
        {"Content-Length: +3\r\n", -1},
        {"Content-Length 12\r\n", -1},
        {"X-Content-Length: 4\r\n", -1},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 99999999999999999999999\r\n", INT64_MAX},
        {"Content-Length: 42", 42},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpCurl_ContentLength(c.raw), c.length) << c.raw;
}

}  // namespace
