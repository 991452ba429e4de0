/*
 * Stores one value per thread under a pthread key, whose callback receives that value, if not
 * null, when the thread exits.
 */
#include <pthread.h>

#include "platform/Thread.h"

std::int32_t Thread_CreateExitKey(ThreadExitFunction onExit) {
    pthread_key_t key;
    if (pthread_key_create(&key, onExit) != 0) return -1;
    return static_cast<std::int32_t>(key);
}

bool Thread_SetExitValue(std::int32_t key, void* value) {
    if (key < 0) return false;
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}
