// linklampd/readiness.cpp: the service's readiness for systemd through libsystemd's sd_notify,
// loaded for each message and unloaded after it.
#include "linklampd/readiness.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-daemon.h>

#include "linklampd/service_log.h"

namespace {

// libsystemd and the libraries it needs (libgcrypt, libgpg-error, liblzma, libzstd, liblz4,
// libcap) are about 1 MiB resident, a third of all the service needs otherwise, for the few
// messages of a start, a reload and a stop. So the library is loaded by its soname (package
// libsystemd0) for each message, only when systemd listens, and unloaded after it.
const char LIBSYSTEMD[] = "libsystemd.so.0";

// Sends state with sd_notify when NOTIFY_SOCKET is set (without it sd_notify would send
// nothing either); a log line when the library or the message fails.
void notify(const char *state) {
    if (getenv("NOTIFY_SOCKET") == NULL)
        return;
    void *library = dlopen(LIBSYSTEMD, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        logLine("cannot tell systemd %s: %s (package libsystemd0)", state, dlerror());
        return;
    }
    auto send = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"));
    if (send == NULL) {
        logLine("cannot tell systemd %s: %s", state, dlerror());
    } else {
        int result = send(0, state);
        if (result < 0)
            logLine("cannot tell systemd %s: %s", state, strerror(-result));
    }
    dlclose(library);
}

} // namespace

void notifyReady(void) {
    notify("READY=1");
}

void notifyReloading(void) {
    notify("RELOADING=1");
}

void notifyStopping(void) {
    notify("STOPPING=1");
}
