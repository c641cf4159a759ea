// linklampd/service.cpp: the service's one state record.
#include "linklampd/service.h"

Service service;
