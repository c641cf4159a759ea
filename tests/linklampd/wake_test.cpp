// tests/linklampd/wake_test.cpp: the wake part without sockets: the directed broadcast of every
// kind of prefix, MAC addresses and SecureOn passwords, the magic packet, the "wake" request and
// the [[host]] tables with a message for each mistake (and never the password in one).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "linklampd/config_file.h"
#include "linklampd/request_decision.h"
#include "linklampd/wake_hosts.h"
#include "linklampd/wake_sender.h"

namespace {

// A complete connection table that the configurations below add to their own text, so that errors
// come only from the part under test.
const char CONNECTION[] = "[[connection]]\n"
                          "name = \"ISP\"\n"
                          "interface = \"ppp0\"\n"
                          "dial = [\"/usr/bin/pon\", \"isp\"]\n"
                          "hangup = [\"/usr/bin/poff\", \"isp\"]\n";

// Gives the netmask in network order. Prefix 0 is handled apart because shifting a 32-bit value by
// 32 is undefined in C++. For 23 the shift is 9, which gives 0xFFFFFE00.
uint32_t mask(int prefix) {
    return htonl(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix));
}

TEST(WakeBroadcast, EveryPrefixHasItsOwnBroadcast) {
    struct Case {
        const char *address;
        int prefix;
        const char *broadcast; // NULL: no broadcast
    };
    // The broadcast is the address with all host bits set. In a /25 a last octet of 77 gives 127
    // and 200 gives 255; in a /23 the third octets 2 and 3 both give 3. A /31 and a /32 have no
    // room for a broadcast address, and a prefix of 0 is refused as well.
    const Case cases[] = {
        {"10.1.2.3", 8, "10.255.255.255"},
        {"172.16.5.4", 16, "172.16.255.255"},
        {"192.0.2.77", 23, "192.0.3.255"},
        {"192.0.3.77", 23, "192.0.3.255"},
        {"198.51.100.77", 24, "198.51.100.255"},
        {"198.51.100.77", 25, "198.51.100.127"},
        {"198.51.100.200", 25, "198.51.100.255"},
        {"203.0.113.70", 26, "203.0.113.127"},
        {"203.0.113.5", 30, "203.0.113.7"},
        {"203.0.113.9", 29, "203.0.113.15"},
        {"203.0.113.9", 31, NULL},
        {"203.0.113.9", 32, NULL},
        {"203.0.113.9", 0, NULL},
    };
    for (const Case &c : cases) {
        uint32_t b = 0;
        int result = directedBroadcast(inet_addr(c.address), mask(c.prefix), &b);
        if (c.broadcast == NULL) {
            EXPECT_EQ(result, -1) << c.address << "/" << c.prefix;
            continue;
        }
        ASSERT_EQ(result, 0) << c.address << "/" << c.prefix;
        // Both values are in network order, so they can be compared without conversion.
        EXPECT_EQ(b, inet_addr(c.broadcast)) << c.address << "/" << c.prefix;
    }
    uint32_t b = 0;
    // A mask whose one bits are not contiguous matches no prefix and must be refused, not used to
    // compute some address.
    EXPECT_EQ(directedBroadcast(inet_addr("192.0.2.1"), inet_addr("255.0.255.0"), &b), -1);
}

TEST(WakeHostParts, MacAddressesAndPasswords) {
    unsigned char mac[6];
    // Upper and lower case digits may be mixed, even inside one pair.
    ASSERT_EQ(parseMacAddress("00-11-22-aa-BB-fF", mac), 0);
    const unsigned char expected[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xFF};
    EXPECT_EQ(memcmp(mac, expected, 6), 0);
    EXPECT_EQ(parseMacAddress("00:11:22:aa:bb:ff", mac), 0);
    // The separator may be '-' or ':' but must be the same throughout, and there must be exactly
    // six pairs with nothing behind them, not even a space.
    for (const char *bad : {"00-11-22-33-44", "00-11-22-33-44-55-66", "00:11-22-33-44-55",
                            "0011.2233.4455", "00-11-22-33-44-5g", "", "00-11-22-33-44-55 "})
        EXPECT_EQ(parseMacAddress(bad, mac), -1) << bad;
    unsigned char password[6];
    // Unlike a MAC address, the password is 12 hex digits in a row, and separators are refused.
    ASSERT_EQ(parseWakePassword("a1b2c3D4e5f6", password), 0);
    const unsigned char secret[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    EXPECT_EQ(memcmp(password, secret, 6), 0);
    for (const char *bad : {"a1b2c3d4e5", "a1b2c3d4e5f6a7", "a1-b2-c3-d4-e5-f6", "a1b2c3d4e5fg"})
        EXPECT_EQ(parseWakePassword(bad, password), -1) << bad;
}

TEST(WakeHostParts, ThePacketIs102BytesOr108WithThePassword) {
    // Only the fields the packet is built from are filled in. The password is set only once
    // hasPassword is true, so the first packet must not depend on it.
    WakeHost h;
    ASSERT_EQ(parseMacAddress("00-11-22-33-44-55", h.mac), 0);
    h.hasPassword = false;
    unsigned char packet[WAKE_PACKET_SIZE];
    // Six bytes of 0xFF and 16 copies of the 6-byte address: 6 + 96 = 102.
    ASSERT_EQ(buildWakePacket(&h, packet), 102u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(packet[i], 0xFF);
    // The copies follow each other without a gap: the last one, number 15, starts at 6 + 90 = 96
    // and ends at 102.
    for (int copy = 0; copy < 16; copy++)
        EXPECT_EQ(memcmp(packet + 6 + 6 * copy, h.mac, 6), 0) << copy;
    h.hasPassword = true;
    ASSERT_EQ(parseWakePassword("a1b2c3d4e5f6", h.password), 0);
    ASSERT_EQ(buildWakePacket(&h, packet), 108u);
    // The password goes behind the last copy and leaves the first 102 bytes where they were.
    EXPECT_EQ(memcmp(packet + 102, h.password, 6), 0);
}

TEST(WakeRequest, WakeNameIsARequestOfItsOwn) {
    const unsigned char text[] = "wake Office\xA0PC";
    Request r;
    parseRequest(text, sizeof text, &r);
    ASSERT_NE(r.row, nullptr);
    EXPECT_STREQ(r.row->word, requestWord(NAMED_WAKE));
    EXPECT_EQ(std::string(r.name, r.nameLength), "Office\xA0PC");
    // Today's requests read as before.
    const unsigned char dial[] = "dial ISP";
    parseRequest(dial, sizeof dial, &r);
    ASSERT_NE(r.row, nullptr);
    EXPECT_STREQ(r.row->word, requestWord(NAMED_DIAL));
    const unsigned char nothing[] = "wak";
    parseRequest(nothing, sizeof nothing, &r);
    EXPECT_EQ(r.row, nullptr);
}

TEST(HostsRequest, TheAnswerListsEveryNameThatFitsInTheOrderOfTheFile) {
    static DecisionState state; // large: the rate tables
    memset(&state, 0, sizeof state);
    char out[RECEIVE_LIMIT];
    // Without hosts the answer is the head alone.
    EXPECT_EQ(std::string(out, buildHostsAnswer(&state, NULL, 0, out, sizeof out)), "hosts\n");
    for (const char *wire : {"Office\xA0PC", "NAS", "Lab"}) {
        HostView *h = &state.hosts[state.hostCount++];
        snprintf(h->wireName, sizeof h->wireName, "%s", wire);
        h->wireLength = strlen(wire);
    }
    EXPECT_EQ(std::string(out, buildHostsAnswer(&state, NULL, 0, out, sizeof out)),
              "hosts\nOffice\xA0PC\nNAS\nLab\n");
    // A name that does not fit whole is left off, with every one after it.
    EXPECT_EQ(std::string(out, buildHostsAnswer(&state, NULL, 0, out, 6 + 10 + 4 + 3)),
              "hosts\nOffice\xA0PC\nNAS\n");
    // The word is a request of its own, exactly.
    Request r;
    const unsigned char hosts[] = "hosts";
    parseRequest(hosts, sizeof hosts, &r);
    ASSERT_NE(r.row, nullptr);
    EXPECT_STREQ(r.row->what, "hosts");
    EXPECT_NE(r.row->answer, nullptr);
    const unsigned char longer[] = "hostsx";
    parseRequest(longer, sizeof longer, &r);
    EXPECT_EQ(r.row, nullptr);
    EXPECT_EQ(r.malformed, MALFORMED_UNKNOWN_WORD);
}

TEST(WakeConfig, HostsAreReadWithTheirDefaults) {
    // The first host leaves out port, repeat and password to show the defaults, and the second
    // sets all three. The two MAC addresses use the two separators.
    const std::string text = std::string("[service]\n"
                                         "status_clients = [\"192.0.2.0/24\"]\n"
                                         "control_clients = [\"192.0.2.0/25\"]\n"
                                         "wake_rate = 2\n"
                                         "wake_burst = 4\n"
                                         "wake_host_rate = 0.5\n"
                                         "wake_host_burst = 2\n") +
                             CONNECTION +
                             "[[host]]\n"
                             "name = \"Office PC\"\n"
                             "mac = \"00-11-22-33-44-55\"\n"
                             "interface = \"lan0\"\n"
                             "[[host]]\n"
                             "name = \"NAS\"\n"
                             "mac = \"00:11:22:33:44:66\"\n"
                             "interface = \"lan1\"\n"
                             "port = 7\n"
                             "repeat = 5\n"
                             "password = \"a1b2c3d4e5f6\"\n";
    ServiceConfig config;
    std::vector<std::string> errors;
    // Stops the test on failure, since the checks below index the hosts. The message looks at
    // errors only when there is one.
    ASSERT_EQ(parseServiceConfig(text, "w.toml", &config, &errors), 0)
        << (errors.empty() ? "" : errors[0]);
    const WakeConfig &w = config.wake;
    EXPECT_FALSE(w.clientsGiven); // the control clients apply
    EXPECT_EQ(w.sourceRate.perSecond, 2.0);
    EXPECT_EQ(w.sourceRate.burst, 4.0);
    EXPECT_EQ(w.hostRate.perSecond, 0.5);
    EXPECT_EQ(w.hostRate.burst, 2.0);
    ASSERT_EQ(w.hosts.size(), 2u);
    // The name is stored in wire form already, with 0xA0 for the space written in the file.
    EXPECT_EQ(w.hosts[0].wireName, "Office\xA0PC");
    EXPECT_EQ(w.hosts[0].port, 9);
    EXPECT_EQ(w.hosts[0].repeat, 3);
    EXPECT_FALSE(w.hosts[0].hasPassword);
    EXPECT_EQ(w.hosts[0].interfaceName, "lan0");
    EXPECT_EQ(w.hosts[1].port, 7);
    EXPECT_EQ(w.hosts[1].repeat, 5);
    EXPECT_TRUE(w.hosts[1].hasPassword);
}

TEST(WakeConfig, EveryMistakeIsNamedWithItsLineAndNoPasswordIsEchoed) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"[[host]]\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan0\"\n",
         "w.toml:1: host has no name"},
        {"[[host]]\nname = \"PC\"\ninterface = \"lan0\"\n", "w.toml:1: host 'PC' has no mac"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-55\"\n",
         "w.toml:1: host 'PC' has no interface"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44\"\ninterface = \"lan0\"\n",
         "w.toml:3: mac must be six pairs"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan0\"\n"
         "password = \"s3cr3tpassw0rd\"\n",
         "w.toml:5: password must be 12 hex digits"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan0\"\nport = 0\n",
         "w.toml:5: port must be between 1 and 65535"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan0\"\nrepeat = 0\n",
         "w.toml:5: repeat must be between 1 and 20"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"a/b\"\n",
         "w.toml:4: interface 'a/b' is not a network interface name"},
        {"[[host]]\nname = \"<PC\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan0\"\n",
         "w.toml:2: host name '<PC' starts with '<'"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan0\"\nmtu = 1\n",
         "w.toml:5: unknown key 'mtu' in [[host]]"},
        {"[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan0\"\n"
         "[[host]]\nname = \"PC\"\nmac = \"00-11-22-33-44-56\"\ninterface = \"lan0\"\n",
         "w.toml:5: host name 'PC': the same name as the host at line 1"},
        {"[service]\nwake_clients = [\"198.51.100.0/24\"]\n",
         "w.toml:2: wake_clients: 198.51.100.0/24 is not within status_clients"},
        {"[service]\nwake_clients = [\"198.51.100.1/24\"]\n",
         "w.toml:2: wake_clients: '198.51.100.1/24' is not an IPv4 address"},
        {"[service]\nwake_rate = 0\n", "w.toml:2: wake_rate must be between"},
        {"[service]\nwake_host_burst = \"3\"\n", "w.toml:2: wake_host_burst must be a number"},
    };
    for (const Case &c : cases) {
        ServiceConfig config;
        std::vector<std::string> errors;
        const std::string text = std::string(c.text) + CONNECTION;
        EXPECT_EQ(parseServiceConfig(text, "w.toml", &config, &errors), -1) << c.text;
        ASSERT_EQ(errors.size(), 1u) << c.text << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << errors[0];
        EXPECT_EQ(errors[0].find("s3cr3t"), std::string::npos) << errors[0];
    }
}

// Who may wake as the service takes the file: the control clients when wake_clients is not
// given, nobody when it is an empty list, else its own networks.
TEST(WakeConfig, WhoMayWakeAsTheServiceTakesIt) {
    struct Case {
        const char *what;
        const char *key;
        bool control; // a control client (192.0.2.100) may wake
        bool other;   // a status client outside control_clients (192.0.2.200) may
    };
    const Case cases[] = {
        {"no wake_clients: the control clients", "", true, false},
        {"an empty wake_clients: nobody", "wake_clients = []\n", false, false},
        {"wake_clients of its own", "wake_clients = [\"192.0.2.128/25\"]\n", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string("[service]\n"
                                             "status_clients = [\"192.0.2.0/24\"]\n"
                                             "control_clients = [\"192.0.2.0/25\"]\n") +
                                 c.key + CONNECTION;
        ServiceConfig config;
        std::vector<std::string> errors;
        ASSERT_EQ(parseServiceConfig(text, "w.toml", &config, &errors), 0)
            << (errors.empty() ? "" : errors[0]);
        static DecisionState state; // large: the rate tables
        memset(&state, 0, sizeof state);
        state.statusClients = config.statusClients;
        state.controlClients = config.controlClients;
        wakeServiceSetUp(&config.wake, &config.controlClients, false, &state);
        EXPECT_EQ(networkListContains(&state.wakeClients, inet_addr("192.0.2.100")), c.control);
        EXPECT_EQ(networkListContains(&state.wakeClients, inet_addr("192.0.2.200")), c.other);
    }
}

TEST(WakeConfig, WakeClientsInsideStatusClients) {
    // The wake network is the upper half of the second status network, so it is enough to lie
    // within one of several.
    const std::string text = std::string("[service]\n"
                                         "status_clients = [\"127.0.0.0/8\", \"192.0.2.0/24\"]\n"
                                         "wake_clients = [\"192.0.2.128/25\"]\n") +
                             CONNECTION;
    ServiceConfig config;
    std::vector<std::string> errors;
    ASSERT_EQ(parseServiceConfig(text, "w.toml", &config, &errors), 0)
        << (errors.empty() ? "" : errors[0]);
    EXPECT_TRUE(config.wake.clientsGiven);
    EXPECT_TRUE(networkListContains(&config.wake.clients, inet_addr("192.0.2.200")));
    // This address is in a status network but in its lower half, which shows that the wake list is
    // kept as its own and not widened to the status clients.
    EXPECT_FALSE(networkListContains(&config.wake.clients, inet_addr("192.0.2.20")));
}

} // namespace
