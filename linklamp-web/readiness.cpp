// linklamp-web/readiness.cpp: tells systemd (Type=notify) that the service listens and that it
// stops, through libsystemd's sd_notify, loaded for each message and unloaded after it.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-daemon.h>

#include "linklamp-web/web.h"

// libsystemd (package libsystemd0) is loaded by its soname only when systemd listens
// (NOTIFY_SOCKET), for the two messages of a start and a stop, as linklampd does.
void webNotify(const char *state) {
    if (getenv("NOTIFY_SOCKET") == NULL)
        return;
    void *library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        webLog("cannot tell systemd %s: %s (package libsystemd0)", state, dlerror());
        return;
    }
    auto send = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"));
    if (send == NULL) {
        webLog("cannot tell systemd %s: %s", state, dlerror());
    } else {
        int result = send(0, state);
        if (result < 0)
            webLog("cannot tell systemd %s: %s", state, strerror(-result));
    }
    dlclose(library);
}
