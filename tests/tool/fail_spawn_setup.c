/* Makes one of posix_spawn's set-up calls fail, as it would when the system is out of memory:
   the call named in ZEM_FAIL_SPAWN_CALL answers ENOMEM, and each failure is noted as a line in the
   file ZEM_FAIL_SPAWN_NOTE. pthread_create fails (EAGAIN, as under a pids limit) only while the
   test has armed it with zem_fail_threads (1), so that JUCE's own threads start as usual.
   Loaded with LD_PRELOAD into the test program (tests only). */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int shouldFail (const char* name)
{
    const char* failing = getenv ("ZEM_FAIL_SPAWN_CALL");

    if (failing == NULL || strcmp (failing, name) != 0)
        return 0;

    const char* note = getenv ("ZEM_FAIL_SPAWN_NOTE");
    FILE* file = note != NULL ? fopen (note, "a") : NULL;

    if (file != NULL)
    {
        fprintf (file, "%s\n", name);
        fclose (file);
    }

    return 1;
}

#define NEXT(name) ((__typeof__ (&name)) dlsym (RTLD_NEXT, #name))

int posix_spawn_file_actions_init (posix_spawn_file_actions_t* a)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawn_file_actions_init) (a);
}

int posix_spawn_file_actions_addopen (posix_spawn_file_actions_t* a, int fd, const char* path, int flags, mode_t mode)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawn_file_actions_addopen) (a, fd, path, flags, mode);
}

int posix_spawn_file_actions_adddup2 (posix_spawn_file_actions_t* a, int fd, int newFd)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawn_file_actions_adddup2) (a, fd, newFd);
}

int posix_spawn_file_actions_addfchdir_np (posix_spawn_file_actions_t* a, int fd)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawn_file_actions_addfchdir_np) (a, fd);
}

int posix_spawn_file_actions_addclosefrom_np (posix_spawn_file_actions_t* a, int from)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawn_file_actions_addclosefrom_np) (a, from);
}

int posix_spawnattr_init (posix_spawnattr_t* a)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawnattr_init) (a);
}

int posix_spawnattr_setsigmask (posix_spawnattr_t* a, const sigset_t* mask)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawnattr_setsigmask) (a, mask);
}

int posix_spawnattr_setsigdefault (posix_spawnattr_t* a, const sigset_t* set)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawnattr_setsigdefault) (a, set);
}

int posix_spawnattr_setpgroup (posix_spawnattr_t* a, pid_t group)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawnattr_setpgroup) (a, group);
}

int posix_spawnattr_setflags (posix_spawnattr_t* a, short flags)
{
    return shouldFail (__func__) ? ENOMEM : NEXT (posix_spawnattr_setflags) (a, flags);
}

static volatile int threadsFail = 0;

void zem_fail_threads (int fail)
{
    threadsFail = fail;
}

int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*), void* argument)
{
    if (threadsFail && shouldFail (__func__))
        return EAGAIN;

    return NEXT (pthread_create) (thread, attributes, routine, argument);
}
