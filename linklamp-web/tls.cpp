// linklamp-web/tls.cpp: HTTPS's configuration: the certificate and key files read into memory at
// the start, checked through libmicrohttpd's own TLS (GnuTLS), and the warning for a password that
// would travel in clear.
#include "linklamp-web/web.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <microhttpd.h>

#include "app/text_format.h"

namespace {

// The path of name: as it is when absolute, else in the folder of the configuration file.
// Under the unit that folder is $CREDENTIALS_DIRECTORY, where LoadCredential= puts the files.
std::string besideConfig(const char *configPath, const std::string &name) {
    if (!name.empty() && name[0] == '/')
        return name;
    const char *slash = strrchr(configPath, '/');
    if (slash == NULL)
        return name;
    return std::string(configPath, (size_t)(slash - configPath) + 1) + name;
}

// Reads the file of f into f->pem. 0, or -1 after a problem's message.
int readPem(const char *configPath, const char *key, TlsFile *f) {
    std::string path = besideConfig(configPath, f->path);
    f->pem.clear();
    FILE *in = fopen(path.c_str(), "rb");
    if (in == NULL) {
        fprintf(stderr, "%s:%d: %s: %s cannot be read: %s\n", configPath, f->line, key,
                path.c_str(), strerror(errno));
        return -1;
    }
    char buffer[4096];
    size_t n;
    bool tooLarge = false;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0 && !tooLarge) {
        if (f->pem.size() + n > WEB_TLS_FILE_MAX)
            tooLarge = true;
        else
            f->pem.append(buffer, n);
    }
    bool failed = ferror(in) != 0;
    fclose(in);
    const char *why =
        failed     ? "cannot be read"
        : tooLarge ? "is larger than 64 KiB"
        : f->pem.find("-----BEGIN ") == std::string::npos || f->pem.find('\0') != std::string::npos
            ? "is not PEM (-----BEGIN ...)"
            : NULL;
    if (why != NULL) {
        fprintf(stderr, "%s:%d: %s: %s %s\n", configPath, f->line, key, path.c_str(), why);
        f->pem.clear();
        return -1;
    }
    if (strcmp(key, "tls_key") == 0) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0)
            fprintf(stderr,
                    "warning: %s: the TLS key is readable by others (mode %03o); make it "
                    "readable by root only: chown root:root %s && chmod 600 %s\n",
                    path.c_str(), (unsigned)(st.st_mode & 0777), path.c_str(), path.c_str());
    }
    return 0;
}

// The last message of libmicrohttpd while the pair is tried.
char tryMessage[256];

__attribute__((format(printf, 2, 0))) void keepMessage(void *, const char *format, va_list args) {
    (void)formatTextV(tryMessage, sizeof tryMessage, format, args);
    size_t n = strlen(tryMessage);
    while (n > 0 && tryMessage[n - 1] == '\n')
        tryMessage[--n] = '\0';
}

enum MHD_Result refuseAll(void *, struct MHD_Connection *, const char *, const char *, const char *,
                          const char *, size_t *, void **) {
    return MHD_NO;
}

// Whether libmicrohttpd takes the pair: a daemon without a socket or a thread, started with
// them and stopped at once. GnuTLS checks there that the key belongs to the certificate.
bool pairServes(const WebConfig &config) {
    tryMessage[0] = '\0';
    struct MHD_Daemon *d = MHD_start_daemon(
        MHD_USE_TLS | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ERROR_LOG, 0, NULL, NULL, refuseAll, NULL,
        MHD_OPTION_EXTERNAL_LOGGER, keepMessage, NULL, MHD_OPTION_HTTPS_MEM_KEY,
        config.tlsKey.pem.c_str(), MHD_OPTION_HTTPS_MEM_CERT, config.tlsCertificate.pem.c_str(),
        MHD_OPTION_END);
    if (d == NULL)
        return false;
    MHD_stop_daemon(d);
    return true;
}

} // namespace

int readWebTls(const char *configPath, WebConfig *config) {
    TlsFile *cert = &config->tlsCertificate;
    TlsFile *key = &config->tlsKey;
    cert->pem.clear();
    key->pem.clear();
    if (cert->path.empty() && key->path.empty())
        return 0;
    if (cert->path.empty() || key->path.empty()) {
        const char *given = cert->path.empty() ? "tls_key" : "tls_certificate";
        int line = cert->path.empty() ? key->line : cert->line;
        fprintf(stderr, "%s:%d: %s: tls_certificate and tls_key go together: name both\n",
                configPath, line, given);
        return 1;
    }
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        fprintf(stderr, "%s:%d: tls_certificate: this libmicrohttpd is built without TLS\n",
                configPath, cert->line);
        return 1;
    }
    int problems = 0;
    if (readPem(configPath, "tls_certificate", cert) != 0)
        problems++;
    if (readPem(configPath, "tls_key", key) != 0)
        problems++;
    if (problems == 0 && !pairServes(*config)) {
        fprintf(stderr,
                "%s:%d: tls_key: the key does not fit the certificate, or either cannot be "
                "read as PEM (libmicrohttpd: %s)\n",
                configPath, key->line, tryMessage[0] != '\0' ? tryMessage : "no message");
        problems++;
    }
    if (problems != 0) {
        cert->pem.clear();
        key->pem.clear();
    }
    return problems;
}

bool webTlsOn(const WebConfig &config) {
    return !config.tlsCertificate.pem.empty() && !config.tlsKey.pem.empty();
}

void warnPasswordWithoutTls(const WebConfig &config) {
    if (config.passwordHash.empty() || webTlsOn(config))
        return;
    for (const ListenAddress &l : config.listen) {
        if ((ntohl(l.address) >> 24) == 127)
            continue;
        fprintf(stderr,
                "warning: the control password would travel unencrypted: %s is not a loopback "
                "address and TLS is off (set tls_certificate and tls_key: linklamp-web(8))\n",
                l.text.c_str());
    }
}
