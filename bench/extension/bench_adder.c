/* The function the extension benchmark calls: two reals in, one out. */
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT double bench_add(double a, double b) { return a + b; }
