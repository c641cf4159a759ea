// linklampd/descriptor.h: giving up a descriptor on a failed set-up step.
#pragma once

// Closes fd and returns -1 with errno as it was before the close, so that the caller reports
// the step that failed, not the close.
int closeKeepingErrno(int fd);
