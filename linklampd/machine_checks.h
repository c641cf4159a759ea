// linklampd/machine_checks.h: the checks of a read configuration that look at this machine (its
// users, the programs the commands name, its addresses and interfaces, the file's owner and
// mode), run alike by
// --check-config, the start and a reload, so that a file that passes the check also starts.
#pragma once

#include <string>
#include <vector>

#include "linklampd/config_file.h"

// Checks config, read from path, for a start or a reload: the user to become exists and is not
// root; every check, dial and hang-up program exists, is a regular file and may be executed by
// the user the commands run as; every file read (config.files: the main one and its drop-ins)
// and the drop-in directory are owned by root or that user and writable by nobody else (group
// root aside). With checkOnly (--check-config) also what the start finds only later,
// when it binds and gives up root: a process that is root needs a user to become unless
// allowRoot (without a user key: the unit's user linklampd, when it exists, is checked as), and a
// listen address that is not on this machine is a warning (it is served once it appears). Messages
// are "PATH:LINE: key: what is wrong". Returns the number of errors.
int checkServiceConfig(const char *path, const ServiceConfig &config, bool allowRoot,
                       bool checkOnly, std::vector<std::string> *errors,
                       std::vector<std::string> *warnings);

// The checks of the hosts to wake that look at this machine, for --check-config, the start and
// a reload: each host's interface exists (a warning: it may appear later), and each file holding
// a password (main or drop-in) is readable by nobody but its owner and group (no o+r; the advice
// names the group of the user the service runs as). Appends "PATH[:LINE]: ..." warnings.
void checkWakeMachine(const char *path, const ServiceConfig &config, bool allowRoot,
                      std::vector<std::string> *warnings);

// The group of the user the service runs as: the user key's, else for root (without allowRoot)
// the unit's user linklampd, else this process's user; "linklampd" when none can be looked up.
std::string serviceGroupName(const ServiceConfig &config, bool allowRoot);
