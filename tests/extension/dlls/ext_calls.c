/* One export per call shape the runtime makes: reals and texts in every
 * position up to four arguments, all-real calls of 5 to 16 arguments, the
 * stdcall-decorated and builtin-signature names, and a callback receiver. */
#include <stdio.h>
#include <string.h>

#include "ExtensionAbi.h"

static char g_text[1024];

EXT_EXPORT double add_numbers(double a, double b) { return a + b; }

EXT_EXPORT const char* join_strings(const char* a, const char* b) {
    snprintf(g_text, sizeof g_text, "%s%s", a ? a : "(null)", b ? b : "(null)");
    return g_text;
}

EXT_EXPORT double no_arguments(void) { return 42; }

/* -1 for a null text: what a text argument given a number receives. */
EXT_EXPORT double text_length(const char* s) { return s ? (double)strlen(s) : -1; }

EXT_EXPORT const char* describe4(double a, const char* b, double c, const char* d) {
    snprintf(g_text, sizeof g_text, "%g|%s|%g|%s", a, b ? b : "(null)", c, d ? d : "(null)");
    return g_text;
}

EXT_EXPORT const char* describe_texts(const char* a, const char* b, const char* c, double d) {
    snprintf(g_text, sizeof g_text, "%s,%s,%s,%g", a ? a : "(null)", b ? b : "(null)", c ? c : "(null)", d);
    return g_text;
}

EXT_EXPORT const char* null_text(void) { return NULL; }

/* Sums weighted by position, so that an argument in the wrong place shows. */
EXT_EXPORT double weighted5(double a, double b, double c, double d, double e) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e;
}

EXT_EXPORT double weighted16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
                             double a9, double a10, double a11, double a12, double a13, double a14, double a15,
                             double a16) {
    return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 + 11 * a11 + 12 * a12 +
           13 * a13 + 14 * a14 + 15 * a15 + 16 * a16;
}

EXT_EXPORT const char* reals_text6(double a, double b, double c, double d, double e, double f) {
    snprintf(g_text, sizeof g_text, "%g %g %g %g %g %g", a, b, c, d, e, f);
    return g_text;
}

/* Found only under the stdcall-decorated names. */
EXT_VISIBLE double multiply_std(double a, double b) EXT_NAMED(EXT_STDCALL_NAME("multiply", 16));
double multiply_std(double a, double b) { return a * b; }
EXT_VISIBLE const char* greet_std(const char* who, double times) EXT_NAMED(EXT_STDCALL_NAME("greet", 12));
const char* greet_std(const char* who, double times) {
    snprintf(g_text, sizeof g_text, "hello %s x%g", who ? who : "(null)", times);
    return g_text;
}

/* Found only under the builtin-signature name: sums its real arguments and
 * counts the others. */
EXT_VISIBLE void builtin_sum(ExtValue* result, void* self, void* other, int argc, ExtValue* args)
    EXT_NAMED(EXT_BUILTIN_NAME("builtin_sum"));
void builtin_sum(ExtValue* result, void* self, void* other, int argc, ExtValue* args) {
    double sum = 0;
    int i;
    (void)self;
    (void)other;
    for (i = 0; i < argc; ++i)
        if (args[i].kind == 0) sum += args[i].u.real;
        else sum += 1000;
    result->u.real = sum;
    result->flags = 0;
    result->kind = 0;
}

/* Called at registration with the four async callbacks; counted. */
static int g_callbackRegistrations = 0;
EXT_EXPORT void calls_RegisterCallbacks(void* post, void* create, void* addReal, void* addString) {
    if (post && create && addReal && addString) ++g_callbackRegistrations;
}
EXT_EXPORT double callback_registrations(void) { return g_callbackRegistrations; }

/* The pre-graphics call named in options.ini, before the window exists. */
EXT_EXPORT void PreGraphicsInitialisation(const char* argument) {
    printf("pre-graphics: %s\n", argument ? argument : "(null)");
    fflush(stdout);
}
