// linklampd/descriptor.cpp: giving up a descriptor on a failed set-up step.
#include "linklampd/descriptor.h"

#include <errno.h>
#include <unistd.h>

int closeKeepingErrno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}
