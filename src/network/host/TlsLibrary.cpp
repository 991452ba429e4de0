/*
 * Loads OpenSSL at run time and hands out a table of its functions. One function fills a table
 * from a named library, all or nothing; the other runs it once for the whole process and keeps the
 * table, or the reason it failed, for later callers.
 */
#include "network/host/TlsLibrary.h"

#include <mutex>

#include "platform/host/SharedLibrary.h"

bool TlsLibrary_Open(const char* soname, TlsLibrary* out, std::string* error) {
    *out = TlsLibrary{};
    void* library = SharedLibrary_Open(soname, error);
    if (!library) return false;
    // Filled on the side and copied to *out only when complete, so a caller never sees a
    // half-filled table.
    TlsLibrary f;
    auto find = [&](const char* name, auto* slot) { return SharedLibrary_Find(library, name, slot, error); };
    // The chain stops at the first function that isn't found, so *error names that one.
    const bool all =
        find("TLS_client_method", &f.TLS_client_method) && find("SSL_CTX_new", &f.SSL_CTX_new) &&
        find("SSL_CTX_free", &f.SSL_CTX_free) && find("SSL_CTX_ctrl", &f.SSL_CTX_ctrl) &&
        find("SSL_CTX_set_default_verify_paths", &f.SSL_CTX_set_default_verify_paths) &&
        find("SSL_CTX_load_verify_locations", &f.SSL_CTX_load_verify_locations) &&
        find("SSL_CTX_set_verify", &f.SSL_CTX_set_verify) && find("SSL_new", &f.SSL_new) &&
        find("SSL_free", &f.SSL_free) && find("SSL_ctrl", &f.SSL_ctrl) && find("SSL_get0_param", &f.SSL_get0_param) &&
        find("SSL_set1_host", &f.SSL_set1_host) && find("SSL_set_fd", &f.SSL_set_fd) &&
        find("SSL_connect", &f.SSL_connect) && find("SSL_read", &f.SSL_read) && find("SSL_write", &f.SSL_write) &&
        find("SSL_get_error", &f.SSL_get_error) && find("SSL_get_verify_result", &f.SSL_get_verify_result) &&
        find("X509_VERIFY_PARAM_set1_ip_asc", &f.X509_VERIFY_PARAM_set1_ip_asc) &&
        find("X509_verify_cert_error_string", &f.X509_verify_cert_error_string) && find("RAND_bytes", &f.RAND_bytes);
    if (!all) {
        *error = std::string(soname) + ": " + *error;
        dlclose(library);
        return false;
    }
    *out = f;
    return true;
}

const TlsLibrary* TlsLibrary_Get(std::string* error) {
    static std::once_flag once;
    static TlsLibrary library;
    static bool ok = false;
    static std::string why;
    // A failed open is remembered too and not tried again. Threads that arrive during the first
    // call wait here until it ends, so reading ok and why afterwards needs no lock.
    std::call_once(once, [] { ok = TlsLibrary_Open(kTlsSoname, &library, &why); });
    if (!ok) *error = why;
    return ok ? &library : nullptr;
}
