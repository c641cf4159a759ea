// linklampd/readiness.cpp: the service's readiness for systemd through sd_notify.
#include "linklampd/readiness.h"

#include <systemd/sd-daemon.h>

void notifyReady(void) {
    sd_notify(0, "READY=1");
}

void notifyReloading(void) {
    sd_notify(0, "RELOADING=1");
}

void notifyStopping(void) {
    sd_notify(0, "STOPPING=1");
}
