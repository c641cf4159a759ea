// linklampd/readiness.h: tells systemd (Type=notify) when the service is ready, reloading and
// stopping, through libsystemd's sd_notify, loaded for each message and unloaded after it.
// Without NOTIFY_SOCKET nothing is sent and libsystemd is not loaded. Main thread.
#pragma once

// READY=1: port 7 answers (after the start, and again after each reload).
void notifyReady(void);

// RELOADING=1: a reload begins; notifyReady follows when it has ended.
void notifyReloading(void);

// STOPPING=1: the service stops.
void notifyStopping(void);
