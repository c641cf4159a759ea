// linklampd/connection_operation.h: what a connection of the service carries out when a request
// starts it: a dial or a hang-up. Apart from the request words, which are the wire's.
#pragma once

enum ConnectionOperation { OPERATION_DIAL = 0, OPERATION_HANGUP = 1 };

// What log lines call the operation: "dial" or "hang-up".
const char *operationName(ConnectionOperation operation);
