// tests/support/gateway_process.h: drives a scripted test gateway process (test_gateway) from a
// native test: commands on its standard input, events from its output.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// One datagram the gateway received.
struct GatewayRequest {
    std::string address;
    double seconds; // CLOCK_MONOTONIC
    std::string bytes;
};

class GatewayProcess {
  public:
    // Starts the gateway (path from the build) and binds each address; fails the test on error.
    explicit GatewayProcess(const std::vector<std::string> &addresses);
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    // Sends one command line and waits until the gateway has carried it out.
    void command(const std::string &line);
    // Every request received so far, in order.
    std::vector<GatewayRequest> requests();
    // Waits up to seconds until at least count requests were received; false on time-out.
    bool waitForRequests(size_t count, double seconds);

  private:
    // Reads what the gateway wrote until a line starting with prefix arrives or seconds pass.
    bool readUntil(const std::string &prefix, double seconds);
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
    std::vector<GatewayRequest> received;
    std::string barrier;
};

// The scripted escape form of bytes for "reply": printable ASCII as is, the rest as \xHH.
std::string escapeForReply(const std::string &bytes);
