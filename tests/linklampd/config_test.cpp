// tests/linklampd/config_test.cpp: the TOML configuration: the sample file, the defaults, a
// message with file and line for every kind of mistake, and the drop-in directory's files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "linklampd/config_file.h"
#include "linklampd/machine_checks.h"

#ifndef LINKLAMPD_SAMPLE_CONFIG
#error LINKLAMPD_SAMPLE_CONFIG must name linklampd.toml.sample
#endif

namespace {

// Feeds TOML text to parseServiceConfig, or files in a temporary directory to loadServiceConfig,
// and compares the resulting ServiceConfig or the messages with what is expected. Both return 0 or
// -1 and put their messages into a vector, which the tests compare by prefix with file name and
// line number. The inputs are built from pieces with a known number of lines, so adding a line to
// a piece shifts the numbers expected in many cases. The last tests pass a loaded configuration on
// to the checks of file modes, which use the file names recorded while loading.
const char MINIMAL[] = "[[connection]]\n"
                       "name = \"ISP\"\n"
                       "interface = \"ppp0\"\n"
                       "dial = [\"/usr/bin/pon\", \"isp\"]\n"
                       "hangup = [\"/usr/bin/poff\", \"isp\"]\n";

TEST(Config, TheSampleFileIsValid) {
    ServiceConfig config;
    std::vector<std::string> errors;
    // The streamed text is evaluated only when the assertion fails; the check for an empty vector
    // keeps a failure without a message from indexing past its end.
    ASSERT_EQ(loadServiceConfig(LINKLAMPD_SAMPLE_CONFIG, &config, &errors), 0)
        << (errors.empty() ? "" : errors[0]);
    EXPECT_FALSE(config.connections.empty());
    EXPECT_FALSE(config.user.empty());
    // The sample shows a LAN beside loopback.
    EXPECT_TRUE(networkListContains(&config.statusClients, inet_addr("192.168.1.20")));
    EXPECT_TRUE(networkListContains(&config.controlClients, inet_addr("192.168.1.20")));
}

TEST(Config, DefaultsAreLoopbackOnly) {
    ServiceConfig config;
    std::vector<std::string> errors;
    // The second argument is just the name that messages carry; no file called m.toml is opened.
    ASSERT_EQ(parseServiceConfig(MINIMAL, "m.toml", &config, &errors), 0);
    ASSERT_EQ(config.listen.size(), 1u);
    // s_addr is in network byte order, hence the htonl around the constant.
    EXPECT_EQ(config.listen[0].s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(networkListContains(&config.statusClients, inet_addr("127.0.0.1")));
    // An address of a private LAN is refused too: without a client list in the file, loopback is
    // all that gets through.
    EXPECT_FALSE(networkListContains(&config.statusClients, inet_addr("192.168.1.20")));
    EXPECT_FALSE(networkListContains(&config.controlClients, inet_addr("192.168.1.20")));
    ASSERT_EQ(config.connections.size(), 1u);
    const ConnectionConfig &c = config.connections[0];
    EXPECT_EQ(c.name, "ISP");
    EXPECT_EQ(c.interfaceName, "ppp0");
    EXPECT_EQ(c.dial, (ArgumentList{"/usr/bin/pon", "isp"}));
    // Times are kept in milliseconds, though the file gives them in seconds.
    EXPECT_EQ(c.commandTimeoutMs, 60000);
    EXPECT_EQ(c.checkTimeoutMs, 2000);
    EXPECT_EQ(c.settleMs, 30000);
    EXPECT_EQ(config.rate.perSecond, 5.0);
    EXPECT_EQ(config.rate.answerEvery, 4u);
}

TEST(Config, EveryValueIsRead) {
    // The values differ from the defaults that the test above expects, so a key that was read but
    // not stored would show. The fractions 2.5, 1.5 and 0.25 are exact in binary, which makes the
    // comparisons for equality sound.
    const std::string text = "[service]\n"
                             "listen = [\"0.0.0.0\", \"192.168.1.1\"]\n"
                             "user = \"linklampd\"\n"
                             "status_clients = [\"192.168.1.0/24\"]\n"
                             "control_clients = [\"192.168.1.10\"]\n"
                             "rate = 2.5\n"
                             "burst = 10\n"
                             "over_limit_answer_every = 3\n"
                             "log_window = 30\n"
                             "log_lines_per_window = 7\n"
                             "[[connection]]\n"
                             "name = \"My Provider\"\n"
                             "check = [\"/usr/local/bin/is-up\", \"my provider\"]\n"
                             "dial = [\"/usr/bin/nmcli\", \"connection\", \"up\", \"id\", "
                             "\"My Provider\"]\n"
                             "hangup = [\"/usr/bin/nmcli\", \"connection\", \"down\", \"id\", "
                             "\"My Provider\"]\n"
                             "command_timeout = 1.5\n"
                             "check_timeout = 0.25\n"
                             "settle_time = 0\n";
    ServiceConfig config;
    std::vector<std::string> errors;
    ASSERT_EQ(parseServiceConfig(text, "f.toml", &config, &errors), 0)
        << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(config.listen.size(), 2u);
    EXPECT_EQ(config.user, "linklampd");
    // A single address without a prefix length matches itself alone: .10 is in the list, its
    // neighbour .11 is not.
    EXPECT_TRUE(networkListContains(&config.controlClients, inet_addr("192.168.1.10")));
    EXPECT_FALSE(networkListContains(&config.controlClients, inet_addr("192.168.1.11")));
    // A list given in the file replaces the default instead of adding to it, so loopback is no
    // longer a status client here.
    EXPECT_FALSE(networkListContains(&config.statusClients, inet_addr("127.0.0.1")));
    EXPECT_EQ(config.rate.perSecond, 2.5);
    EXPECT_EQ(config.rate.burst, 10.0);
    EXPECT_EQ(config.rate.answerEvery, 3u);
    // 30 seconds in the file become 30000 ms, as 1.5 becomes 1500 and 0.25 becomes 250 below.
    EXPECT_EQ(config.logWindowMs, 30000);
    EXPECT_EQ(config.logLinesPerWindow, 7);
    const ConnectionConfig &c = config.connections[0];
    // The blank in the configured name becomes the single byte A0 in wireName, while name keeps
    // the text as written.
    EXPECT_EQ(c.wireName, "My\xA0Provider");
    EXPECT_EQ(c.check, (ArgumentList{"/usr/local/bin/is-up", "my provider"}));
    EXPECT_EQ(c.commandTimeoutMs, 1500);
    EXPECT_EQ(c.checkTimeoutMs, 250);
    // Zero is a valid settle time and must not be taken for a missing value, which would give
    // 30000.
    EXPECT_EQ(c.settleMs, 0);
}

// A file without connections is accepted (the service then lists none), with a warning.
TEST(Config, AFileWithoutConnectionsIsAcceptedWithAWarning) {
    // One text is entirely empty and the other has a [service] table alone; both must give the
    // same single warning and no error.
    for (const char *text : {"", "[service]\nlisten = [\"127.0.0.1\"]\n"}) {
        ServiceConfig config;
        std::vector<std::string> errors;
        EXPECT_EQ(parseServiceConfig(text, "empty.toml", &config, &errors), 0)
            << (errors.empty() ? "" : errors[0]);
        EXPECT_TRUE(config.connections.empty());
        ASSERT_EQ(config.warnings.size(), 1u);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(config.warnings[0].rfind("empty.toml: no [[connection]] is configured", 0), 0u)
            << config.warnings[0];
    }
}

struct BadCase {
    std::string text;
    // A null pointer marks a text that must be accepted. The string itself begins with
    // "bad.toml:", the name under which the test parses each text.
    const char *expected; // the start of the first message, after the file name
};

TEST(Config, MistakesAreReportedWithFileAndLine) {
    const std::string C = "[[connection]]\n";
    const std::string IF = "interface = \"ppp0\"\n";
    const std::string DIAL = "dial = [\"/bin/true\"]\n";
    const std::string HANG = "hangup = [\"/bin/true\"]\n";
    const BadCase cases[] = {
        {"[service\n", "bad.toml:1:"},
        {"[service]\nstatus_clients = [\"192.168.1.0/24\"]\ncontrol_clients = "
         "[\"192.168.0.0/16\"]\n" +
             std::string(MINIMAL),
         "bad.toml:3: control_clients: 192.168.0.0/16 is not within status_clients"},
        {"[service]\ncontrol_clients = [\"127.0.0.1\", \"192.168.1.7\"]\n" + std::string(MINIMAL),
         "bad.toml:2: control_clients: 192.168.1.7/32 is not within status_clients"},
        {"[service]\nlistne = []\n" + std::string(MINIMAL), "bad.toml:2: unknown key 'listne'"},
        {"[servic]\n" + std::string(MINIMAL), "bad.toml:1: unknown key or table 'servic'"},
        {"[service]\nlisten = [\"localhost\"]\n" + std::string(MINIMAL),
         "bad.toml:2: listen: 'localhost' is not an IPv4 address"},
        {"[service]\nlisten = []\n" + std::string(MINIMAL), "bad.toml:2: listen must name"},
        {"[service]\nlisten = \"127.0.0.1\"\n" + std::string(MINIMAL),
         "bad.toml:2: listen must be an array of strings"},
        {"[service]\nstatus_clients = [\n  \"10.0.0.0/8\",\n  \"192.168.1.1/24\"]\n" +
             std::string(MINIMAL),
         "bad.toml:4: status_clients: '192.168.1.1/24' is not"},
        {"[service]\nrate = \"fast\"\n" + std::string(MINIMAL),
         "bad.toml:2: rate must be a number"},
        {"[service]\nrate = 0\n" + std::string(MINIMAL), "bad.toml:2: rate must be between"},
        {"[service]\nburst = 0.5\n" + std::string(MINIMAL), "bad.toml:2: burst must be between"},
        {"[service]\nover_limit_answer_every = 1.5\n" + std::string(MINIMAL),
         "bad.toml:2: over_limit_answer_every must be a whole number"},
        {"[service]\nuser = \"\"\n" + std::string(MINIMAL), "bad.toml:2: user must not be empty"},
        {"[service]\nuser = 5\n" + std::string(MINIMAL), "bad.toml:2: user must be a string"},
        {C + "name = \"a\\nb\"\n" + IF + DIAL + HANG,
         "bad.toml:2: connection name 'a\\x0ab' contains a line feed"},
        {C + "name = \"a\\tb\"\n" + IF + DIAL + HANG, "bad.toml:2: connection name 'a\\x09b'"},
        {C + "name = \"<ISP>\"\n" + IF + DIAL + HANG,
         "bad.toml:2: connection name '<ISP>' contains '>'"},
        {C + "name = \"<ISP\"\n" + IF + DIAL + HANG,
         "bad.toml:2: connection name '<ISP' starts with '<'"},
        {C + "name = \"\"\n" + IF + DIAL + HANG, "bad.toml:2: connection name '' is empty"},
        {C + "name = \"" + std::string(300, 'n') + "\"\n" + IF + DIAL + HANG,
         "bad.toml:2: connection name"},
        {C + IF + DIAL + HANG, "bad.toml:1: connection has no name"},
        {C + "name = \"ISP\"\n" + DIAL + HANG, "bad.toml:1: connection 'ISP' needs exactly one"},
        {C + "name = \"ISP\"\n" + IF + "check = [\"/bin/true\"]\n" + DIAL + HANG,
         "bad.toml:4: connection 'ISP' needs exactly one"},
        {C + "name = \"ISP\"\n" + IF + HANG, "bad.toml:1: connection 'ISP' has no dial command"},
        {C + "name = \"ISP\"\n" + IF + DIAL, "bad.toml:1: connection 'ISP' has no hangup command"},
        {C + "name = \"ISP\"\n" + IF + "dial = \"/usr/bin/pon isp\"\n" + HANG,
         "bad.toml:4: dial must be an array of strings"},
        {C + "name = \"ISP\"\n" + IF + "dial = [\"pon\", \"isp\"]\n" + HANG,
         "bad.toml:4: dial: the program 'pon' must be given by its absolute path"},
        {C + "name = \"ISP\"\n" + IF + "dial = []\n" + HANG, "bad.toml:4: dial must name"},
        {C + "name = \"ISP\"\n" + IF + "dial = [\"/bin/x\", 3]\n" + HANG,
         "bad.toml:4: dial must be an array of strings"},
        {C + "name = \"ISP\"\n" + IF + DIAL + "hangup = [\"/bin/x\\u0000y\"]\n",
         "bad.toml:5: hangup: an argument contains a NUL byte"},
        {C + "name = \"ISP\"\n" + "interface = \"../eth0\"\n" + DIAL + HANG,
         "bad.toml:3: interface '../eth0' is not"},
        // One interface name rule for connections and hosts: the kernel's length and no white
        // space.
        {C + "name = \"ISP\"\n" + "interface = \"eth 0\"\n" + DIAL + HANG,
         "bad.toml:3: interface 'eth 0' is not"},
        {C + "name = \"ISP\"\n" + "interface = \"abcdefghijklmnop\"\n" + DIAL + HANG,
         "bad.toml:3: interface 'abcdefghijklmnop' is not"},
        {"[[host]]\nname = \"pc\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lan\\t0\"\n",
         "bad.toml:4: interface 'lan\\x090' is not"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "command_timeout = -1\n",
         "bad.toml:6: command_timeout must be between"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "settle_time = \"long\"\n",
         "bad.toml:6: settle_time must be a number of seconds"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "dail = []\n",
         "bad.toml:6: unknown key 'dail' in [[connection]]"},
        {C + "name = \"My ISP\"\n" + IF + DIAL + HANG + C + "name = \"My\\u00a0ISP\"\n" + IF +
             DIAL + HANG,
         nullptr}, // different bytes on the wire: both fine
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + C + "name = \"ISP\"\n" + IF + DIAL + HANG,
         "bad.toml:6: connection name 'ISP': the same name as the connection at line 1"},
        {"connection = 3\n", "bad.toml:1: connection must be an array of tables"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "idle_hangup = 900\n",
         "bad.toml:6: idle_hangup must be a string"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "idle_hangup = \"15 minutes\"\n",
         "bad.toml:6: idle_hangup must be a duration such as"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "max_session = \"0s\"\n",
         "bad.toml:6: max_session must be between 1s and 30d"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "max_session = \"31d\"\n",
         "bad.toml:6: max_session must be between 1s and 30d"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "idle_hangup = \"15m\"\nidle_below = 0\n",
         "bad.toml:7: idle_below must be between 1 and"},
        {C + "name = \"ISP\"\n" + IF + DIAL + HANG + "idle_below = 100\n",
         "bad.toml:6: idle_below of connection 'ISP' needs idle_hangup"},
        // Both rules read an interface: a connection told by a check has none.
        {C + "name = \"ISP\"\ncheck = [\"/bin/true\"]\n" + DIAL + HANG + "idle_hangup = \"15m\"\n",
         "bad.toml:6: connection 'ISP': idle_hangup and max_session need an interface"},
        {C + "name = \"ISP\"\ncheck = [\"/bin/true\"]\n" + DIAL + HANG + "max_session = \"8h\"\n",
         "bad.toml:6: connection 'ISP': idle_hangup and max_session need an interface"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.text);
        ServiceConfig config;
        std::vector<std::string> errors;
        int r = parseServiceConfig(c.text, "bad.toml", &config, &errors);
        if (c.expected == nullptr) {
            EXPECT_EQ(r, 0) << (errors.empty() ? "" : errors[0]);
            continue;
        }
        EXPECT_EQ(r, -1);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].substr(0, strlen(c.expected)), c.expected) << errors[0];
    }
}

TEST(Config, EveryProblemOfAFileIsReported) {
    const std::string text = "[service]\n"
                             "rate = -3\n"
                             "burst = 0\n"
                             "[[connection]]\n"
                             "name = \"a>b\"\n";
    ServiceConfig config;
    std::vector<std::string> errors;
    EXPECT_EQ(parseServiceConfig(text, "x.toml", &config, &errors), -1);
    ASSERT_GE(errors.size(), 4u);
    EXPECT_EQ(errors[0].substr(0, 9), "x.toml:2:");
    EXPECT_EQ(errors[1].substr(0, 9), "x.toml:3:");
    EXPECT_EQ(errors[2].substr(0, 9), "x.toml:4:"); // the table: no dial, hangup or interface
    // The 40 characters compared end right after the word "contains", so the wording that follows
    // is not fixed here.
    EXPECT_EQ(errors.back().substr(0, 40), "x.toml:5: connection name 'a>b' contains");
}

TEST(Config, AMissingFileIsReported) {
    ServiceConfig config;
    std::vector<std::string> errors;
    EXPECT_EQ(loadServiceConfig("/nonexistent/linklampd.toml", &config, &errors), -1);
    // A file that cannot be read gives exactly one message; no complaints about missing content
    // follow it.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("/nonexistent/linklampd.toml: cannot read the file"),
              std::string::npos);
}

// A main file linklampd.toml and its drop-in directory in a directory of their own.
struct ConfigDir {
    // main is the path of the main file and dropIns the same path with ".d" appended, the
    // directory that loadServiceConfig looks for beside it. Neither exists until a test creates
    // it.
    std::string path, main, dropIns;
    ConfigDir() {
        char pattern[] = "/tmp/linklampd-config.XXXXXX";
        path = mkdtemp(pattern);
        main = path + "/linklampd.toml";
        dropIns = main + ".d";
    }
    ~ConfigDir() {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    // Writes the file at path (relative to the directory), mode 0644 unless given.
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0644) {
        std::string f = path + "/" + name;
        std::ofstream(f) << text;
        // Sets the mode explicitly because the umask limits that of a new file: with umask 022, a
        // requested 0666 would end up as 0644.
        chmod(f.c_str(), mode);
        return f;
    }
    // "%" in text stands for the main file, "@" for the drop-in directory.
    std::string expand(const std::string &text) const {
        std::string out;
        for (char c : text)
            out += c == '%' ? main : c == '@' ? dropIns : std::string(1, c);
        return out;
    }
};

// Makes a complete table of five lines ending in a line feed: header, name, interface, dial,
// hangup. Pieces can therefore be joined directly, and a bad dial program is on the fourth line of
// the piece. The name goes in unescaped, so it must not contain a quote or backslash.
std::string connection(const char *name, const char *dial = "/bin/true") {
    return std::string("[[connection]]\nname = \"") + name +
           "\"\ninterface = \"ppp0\"\ndial = [\"" + dial + "\"]\nhangup = [\"/bin/true\"]\n";
}

// A table of four lines, ending in a line feed. A key appended to the result, such as a password,
// still belongs to this host.
std::string host(const char *name) {
    return std::string("[[host]]\nname = \"") + name +
           "\"\nmac = \"00-11-22-33-44-55\"\ninterface = \"lo\"\n";
}

// One main file with its drop-in directory and the outcome. An empty errors list means that
// loading must succeed and connections is compared; otherwise loading must fail and connections is
// ignored.
struct DropInCase {
    const char *what;
    std::string main;
    // Pairs of name and text, with special names: an empty name creates just the directory, "..d"
    // puts a file in the directory's own place, and "->" before a name makes a symbolic link whose
    // target is the text. A name with a slash gets its subdirectory, and one ending in x writes no
    // file. An empty list leaves the drop-in directory out altogether.
    std::vector<std::pair<std::string, std::string>> files; // under linklampd.toml.d/
    std::vector<std::string> connections; // the names in order, for a good configuration
    std::vector<std::string> errors;      // the start of each message ("%", "@" expanded)
};

TEST(Config, DropInFilesAddConnectionsAndHosts) {
    const std::string MAIN = "[service]\nlisten = [\"127.0.0.1\"]\n" + connection("Main");
    const DropInCase cases[] = {
        {"no directory: the main file alone", MAIN, {}, {"Main"}, {}},
        {"an empty directory", MAIN, {{"", ""}}, {"Main"}, {}},
        {"read in byte order of their names, after the main file",
         MAIN,
         {{"b.toml", connection("b")}, {"A.toml", connection("A")}, {"10.toml", connection("Ten")}},
         {"Main", "Ten", "A", "b"},
         {}},
        {"only names ending in .toml, not hidden ones, are read",
         MAIN,
         {{"ok.toml", connection("OK")},
          {"ok.toml.dpkg-old", "not toml ["},
          {"ok.toml~", "not toml ["},
          {".#ok.toml", "not toml ["},
          {"ok.conf", "not toml ["},
          {"README", "not toml ["},
          {"sub/x.toml", "not toml ["}},
         {"Main", "OK"},
         {}},
        {"hosts too, and a main file without connections",
         "[service]\nlisten = [\"127.0.0.1\"]\n",
         {{"50-pc.toml", host("PC") + connection("ISP")}},
         {"ISP"},
         {}},
        {"[service] belongs in the main file",
         MAIN,
         {{"50.toml", connection("X") + "[service]\nrate = 3\n"}},
         {},
         {"@/50.toml:6: table 'service': a drop-in file holds only [[connection]] and [[host]]"}},
        {"a key outside the tables is unknown",
         MAIN,
         {{"50.toml", "rate = 3\n" + connection("X")}},
         {},
         {"@/50.toml:1: unknown key or table 'rate': a drop-in file holds only"}},
        {"a name twice across files names both places",
         MAIN,
         {{"50.toml", "\n" + connection("Main")}},
         {},
         {"@/50.toml:2: connection name 'Main': the same name as the connection at %:3"}},
        {"a host name twice across drop-in files",
         MAIN,
         {{"10.toml", host("PC")}, {"20.toml", "\n\n" + host("PC")}},
         {},
         {"@/20.toml:3: host name 'PC': the same name as the host at @/10.toml:1"}},
        {"a mistake in a drop-in file with its file and line",
         MAIN,
         {{"50.toml", connection("X", "pon")}},
         {},
         {"@/50.toml:4: dial: the program 'pon' must be given by its absolute path"}},
        {"a drop-in file that is no TOML",
         MAIN,
         {{"50.toml", "[[connection]\n"}},
         {},
         {"@/50.toml:1:"}},
        {"the main file's problems first, then file by file; every file is read",
         "[service]\nrate = 0\n" + connection("Main"),
         {{"20.toml", "[[connection]\n"}, {"30.toml", "\n" + connection("Y", "pon")}},
         {},
         {"%:2: rate must be between", "@/20.toml:1:", "@/30.toml:5: dial: the program 'pon'"}},
        {"a drop-in directory that is a file",
         MAIN,
         {{"..d", ""}},
         {},
         {"@: cannot read the directory: it is not a directory"}},
        {"a drop-in name that is a directory",
         MAIN,
         {{"d.toml/x", ""}},
         {},
         {"@/d.toml: cannot read the file: it is a directory"}},
        {"a drop-in name that leads nowhere",
         MAIN,
         {{"->gone.toml", "/nonexistent/gone.toml"}},
         {},
         {"@/gone.toml: cannot read the file: No such file or directory"}},
    };
    for (const DropInCase &c : cases) {
        SCOPED_TRACE(c.what);
        ConfigDir dir;
        dir.write("linklampd.toml", c.main);
        for (const auto &[name, text] : c.files) {
            if (name == "..d") { // the directory's own name, as a file
                dir.write("linklampd.toml.d", text);
                continue;
            }
            mkdir(dir.dropIns.c_str(), 0755);
            if (name.rfind("->", 0) == 0) {
                ASSERT_EQ(symlink(text.c_str(), (dir.dropIns + "/" + name.substr(2)).c_str()), 0);
                continue;
            }
            size_t slash = name.find('/');
            if (slash != std::string::npos)
                mkdir((dir.dropIns + "/" + name.substr(0, slash)).c_str(), 0755);
            if (!name.empty() && name.back() != 'x')
                dir.write("linklampd.toml.d/" + name, text);
        }
        ServiceConfig config;
        std::vector<std::string> errors;
        int r = loadServiceConfig(dir.main.c_str(), &config, &errors);
        if (c.errors.empty()) {
            ASSERT_EQ(r, 0) << (errors.empty() ? "" : errors[0]);
            std::vector<std::string> names;
            for (const ConnectionConfig &k : config.connections)
                names.push_back(k.name);
            EXPECT_EQ(names, c.connections);
            continue;
        }
        EXPECT_EQ(r, -1);
        ASSERT_EQ(errors.size(), c.errors.size()) << (errors.empty() ? "" : errors[0]);
        for (size_t k = 0; k < errors.size(); k++) {
            std::string expected = dir.expand(c.errors[k]);
            EXPECT_EQ(errors[k].substr(0, expected.size()), expected) << errors[k];
        }
    }
}

// What a drop-in file's tables carry: the file they came from, for every later message.
TEST(Config, DropInTablesKnowTheirFile) {
    ConfigDir dir;
    dir.write("linklampd.toml", connection("Main"));
    mkdir(dir.dropIns.c_str(), 0755);
    dir.write("linklampd.toml.d/50.toml", "\n" + host("PC") + connection("Extra"));
    ServiceConfig config;
    std::vector<std::string> errors;
    ASSERT_EQ(loadServiceConfig(dir.main.c_str(), &config, &errors), 0) << errors[0];
    // Lists the files in the order they were read, the main file first.
    EXPECT_EQ(config.files, (std::vector<std::string>{dir.main, dir.dropIns + "/50.toml"}));
    ASSERT_EQ(config.connections.size(), 2u);
    EXPECT_EQ(config.connections[0].file, dir.main);
    EXPECT_EQ(config.connections[1].file, dir.dropIns + "/50.toml");
    EXPECT_EQ(config.connections[1].line, 6);
    ASSERT_EQ(config.wake.hosts.size(), 1u);
    EXPECT_EQ(config.wake.hosts[0].file, dir.dropIns + "/50.toml");
    EXPECT_EQ(config.wake.hosts[0].line, 2);
    EXPECT_TRUE(config.warnings.empty()) << config.warnings[0];
}

// The file checks of the main file apply to each drop-in file and to the directory: nobody else
// may write them, and one holding a password is not for others to read.
TEST(Config, DropInFilesGetTheMainFilesChecks) {
    ConfigDir dir;
    dir.write("linklampd.toml", connection("Main"));
    mkdir(dir.dropIns.c_str(), 0755);
    // Mode 0666 lets others write the file, which is an error even though its content is valid.
    std::string open = dir.write("linklampd.toml.d/10.toml", connection("Open"), 0666);
    std::string secret =
        dir.write("linklampd.toml.d/20.toml", host("PC") + "password = \"a1b2c3d4e5f6\"\n", 0644);
    ServiceConfig config;
    std::vector<std::string> errors, warnings;
    ASSERT_EQ(loadServiceConfig(dir.main.c_str(), &config, &errors), 0) << errors[0];
    // The return value is the number of errors: 1 for the file with mode 0666.
    EXPECT_EQ(checkServiceConfig(dir.main.c_str(), config, true, false, &errors, &warnings), 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], open + ": writable by others or by a group other than root's (mode "
                                "0666): make it 0644 or 0640");
    // The directory as well.
    chmod(dir.dropIns.c_str(), 0777);
    // Emptied so that the size below counts the messages of the second call alone.
    errors.clear();
    // The file with mode 0666 is unchanged and reported again, so the directory makes it 2, and
    // its message comes after that of the file.
    EXPECT_EQ(checkServiceConfig(dir.main.c_str(), config, true, false, &errors, &warnings), 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], dir.dropIns + ": writable by others or by a group other than root's "
                                       "(mode 0777): make it 0755 or 0750");
    // Adds to the same vector of warnings that the two calls above were given, so the loop
    // searches for the one it wants instead of relying on a position.
    checkWakeMachine(dir.main.c_str(), config, true, &warnings);
    bool named = false;
    for (const std::string &w : warnings) {
        // The main file holds no password, so a warning that names it would mean that the host's
        // own file was not used.
        EXPECT_EQ(w.find(dir.main + ": holds a SecureOn"), std::string::npos) << w;
        named = named ||
                w.rfind(secret + ": holds a SecureOn password but is readable by others", 0) == 0;
    }
    EXPECT_TRUE(named) << (warnings.empty() ? "no warning" : warnings[0]);
}

} // namespace
