// Included first into every file of the engine's strict POSIX build (see CMakeLists.txt).
// libstdc++'s mutexes and condition variables call pthread_mutex_clocklock and
// pthread_cond_clockwait, GNU functions that <pthread.h> declares only with the GNU extensions;
// they alone are declared here, for libstdc++'s own use.
#pragma once
#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* abstime);
extern "C" int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                      clockid_t clock, const struct timespec* abstime);
