// OpenSSL for the test host's WebSocket transport (TLS for wss, and the
// random masks of every connection), opened on the first connection rather
// than linked.
#pragma once

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

// The functions the transport calls, under their own names.
struct TlsLibrary {
    decltype(&::TLS_client_method) TLS_client_method = nullptr;
    decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
    decltype(&::SSL_CTX_free) SSL_CTX_free = nullptr;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl = nullptr;
    decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths = nullptr;
    decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations = nullptr;
    decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
    decltype(&::SSL_new) SSL_new = nullptr;
    decltype(&::SSL_free) SSL_free = nullptr;
    decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
    decltype(&::SSL_get0_param) SSL_get0_param = nullptr;
    decltype(&::SSL_set1_host) SSL_set1_host = nullptr;
    decltype(&::SSL_set_fd) SSL_set_fd = nullptr;
    decltype(&::SSL_connect) SSL_connect = nullptr;
    decltype(&::SSL_read) SSL_read = nullptr;
    decltype(&::SSL_write) SSL_write = nullptr;
    decltype(&::SSL_get_error) SSL_get_error = nullptr;
    decltype(&::SSL_get_verify_result) SSL_get_verify_result = nullptr;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc = nullptr;
    decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string = nullptr;
    decltype(&::RAND_bytes) RAND_bytes = nullptr;
};

// The versioned name the transport opens (it brings its crypto library).
inline constexpr const char* kTlsSoname = "libssl.so.3";

// Opens the shared library `soname` and finds every function of *out in it
// and the libraries it depends on. On failure returns false, leaves *out
// empty and puts the reason in *error. The library stays open for the life
// of the process.
bool TlsLibrary_Open(const char* soname, TlsLibrary* out, std::string* error);

// The transport's library, opened on the first call; null when it cannot be
// opened (*error then says why, on every call).
const TlsLibrary* TlsLibrary_Get(std::string* error);
