// linklamp-web/password_check.cpp: the control password's verification off the HTTP thread: one
// worker hashes (Argon2id) while the request's connection waits suspended; the checks in flight
// and the wrong passwords per second are bounded overall, with a little kept for sources without
// a recent wrong one, and the good password is remembered.
#include "linklamp-web/access_policy.h"
#include "linklamp-web/web.h"

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include <microhttpd.h>
#include <sodium.h>

// One verification: the password is wiped once it is hashed.
struct PasswordCheck {
    struct MHD_Connection *connection;
    uint32_t source; // network order; 0 when not IPv4
    bool fresh;      // took a token of the fresh budget
    char password[WEB_PASSWORD_MAX + 1];
    size_t length;
    unsigned char digest[crypto_generichash_BYTES];
    bool done;
    bool good;
};

namespace {

// All below under lock; the worker waits on wake.
std::mutex lock;
std::condition_variable wake;
std::thread worker;
bool running;
bool stopping;
std::deque<PasswordCheck *> queue;
int inFlight; // queued or being hashed

// The budget of hashes: one token a check, given back when the password was good. The fresh
// budget serves only sources without a wrong password in the last WEB_PASSWORD_MEMORY_MS, once
// the other is spent: a flood from a few sources leaves a newcomer its chance.
double tokens, freshTokens;
int64_t tokensMs;
std::unordered_map<uint32_t, int64_t> lastWrong; // source: when its last wrong password came

// The digest of the last password that verified, so that a page's requests do not each cost a
// whole hash.
unsigned char goodPassword[crypto_generichash_BYTES];
bool haveGoodPassword;

uint64_t checksGood, checksWrong, checksLimited;

// Refills the budget. Under lock.
void refill(void) {
    int64_t now = webClockMs();
    tokens += (double)(now - tokensMs) / 1000.0 * WEB_PASSWORD_WRONG_PER_S;
    if (tokens > WEB_PASSWORD_WRONG_BURST)
        tokens = WEB_PASSWORD_WRONG_BURST;
    freshTokens += (double)(now - tokensMs) / 1000.0 * WEB_PASSWORD_FRESH_PER_S;
    if (freshTokens > WEB_PASSWORD_FRESH_BURST)
        freshTokens = WEB_PASSWORD_FRESH_BURST;
    tokensMs = now;
}

// True when source sent no wrong password lately. Under lock.
bool freshSource(uint32_t source, int64_t now) {
    auto found = lastWrong.find(source);
    return found == lastWrong.end() || now - found->second >= WEB_PASSWORD_MEMORY_MS;
}

void workerMain(void) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [] { return stopping || !queue.empty(); });
        if (queue.empty())
            return; // stopping, and nothing waits any more
        PasswordCheck *check = queue.front();
        queue.pop_front();
        bool good = false;
        if (!stopping) {
            hold.unlock();
            // The configuration does not change after the start.
            good = crypto_pwhash_str_verify(web.config.passwordHash.c_str(), check->password,
                                            check->length) == 0;
            hold.lock();
        }
        sodium_memzero(check->password, sizeof check->password);
        check->done = true;
        check->good = good;
        inFlight--;
        if (good) {
            memcpy(goodPassword, check->digest, sizeof goodPassword);
            haveGoodPassword = true;
            checksGood++;
            refill();
            // A good password costs no budget.
            if (check->fresh)
                freshTokens = std::min(freshTokens + 1.0, (double)WEB_PASSWORD_FRESH_BURST);
            else
                tokens = std::min(tokens + 1.0, (double)WEB_PASSWORD_WRONG_BURST);
        } else {
            checksWrong++;
            if (lastWrong.size() >= WEB_PASSWORD_SOURCES_MAX)
                lastWrong.clear(); // a flood of sources: start afresh rather than grow
            lastWrong[check->source] = webClockMs();
        }
        struct MHD_Connection *c = check->connection;
        hold.unlock();
        // The connection is suspended until this call: check is the request's and not touched
        // again here.
        httpResumeConnection(c);
        hold.lock();
    }
}

} // namespace

int passwordCheckStart(void) {
    std::lock_guard<std::mutex> hold(lock);
    if (running)
        return 0;
    stopping = false;
    tokens = WEB_PASSWORD_WRONG_BURST;
    freshTokens = WEB_PASSWORD_FRESH_BURST;
    tokensMs = webClockMs();
    worker = std::thread(workerMain);
    running = true;
    return 0;
}

void passwordCheckStop(void) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!running)
            return;
        stopping = true;
    }
    wake.notify_all();
    worker.join();
    std::lock_guard<std::mutex> hold(lock);
    running = false;
}

int passwordCheckStep(struct MHD_Connection *c, PasswordCheck **check) {
    if (*check != NULL) {
        std::lock_guard<std::mutex> hold(lock);
        if (!(*check)->done)
            return PASSWORD_WAIT;
        return (*check)->good ? PASSWORD_GOOD : PASSWORD_WRONG;
    }
    char *password = NULL;
    char *user = MHD_basic_auth_get_username_password(c, &password);
    if (user != NULL)
        MHD_free(user);
    if (password == NULL)
        return PASSWORD_WRONG;
    size_t n = strlen(password);
    PasswordCheck *made = NULL;
    int outcome = PASSWORD_WRONG;
    if (n <= WEB_PASSWORD_MAX) {
        // (Longer than any --hash-password takes: wrong without a hash.)
        made = new PasswordCheck();
        made->connection = c;
        made->source = sourceOf(c);
        memcpy(made->password, password, n + 1);
        made->length = n;
        made->fresh = false;
        made->done = false;
        made->good = false;
        crypto_generichash(made->digest, sizeof made->digest, (const unsigned char *)password, n,
                           NULL, 0);
    }
    sodium_memzero(password, n);
    MHD_free(password);
    if (made == NULL)
        return PASSWORD_WRONG;
    {
        std::lock_guard<std::mutex> hold(lock);
        refill();
        bool fromMain = inFlight < WEB_PASSWORD_IN_FLIGHT && tokens >= 1.0;
        bool fresh = !fromMain && inFlight < WEB_PASSWORD_IN_FLIGHT + 1 && freshTokens >= 1.0 &&
                     freshSource(made->source, tokensMs);
        if (haveGoodPassword &&
            sodium_memcmp(made->digest, goodPassword, sizeof goodPassword) == 0) {
            outcome = PASSWORD_GOOD;
        } else if (!running || stopping || (!fromMain && !fresh)) {
            checksLimited++;
            outcome = PASSWORD_BUSY;
        } else {
            (fresh ? freshTokens : tokens) -= 1.0;
            made->fresh = fresh;
            inFlight++;
            outcome = PASSWORD_WAIT;
            // Suspended before the worker can see it, so that its resume always follows.
            MHD_suspend_connection(c);
            queue.push_back(made);
        }
    }
    if (outcome != PASSWORD_WAIT) {
        sodium_memzero(made->password, sizeof made->password);
        delete made;
        return outcome;
    }
    wake.notify_one();
    *check = made;
    return PASSWORD_WAIT;
}

void passwordCheckFree(PasswordCheck *check) {
    if (check == NULL)
        return;
    sodium_memzero(check->password, sizeof check->password);
    delete check;
}

std::string passwordCheckMetrics(void) {
    uint64_t good, wrong, limited;
    {
        std::lock_guard<std::mutex> hold(lock);
        good = checksGood;
        wrong = checksWrong;
        limited = checksLimited;
    }
    char text[512];
    snprintf(text, sizeof text,
             "# HELP linklamp_password_checks_total Control passwords hashed (good, wrong), or "
             "refused unhashed while too many were wrong (limited).\n"
             "# TYPE linklamp_password_checks_total counter\n"
             "linklamp_password_checks_total{outcome=\"good\"} %llu\n"
             "linklamp_password_checks_total{outcome=\"wrong\"} %llu\n"
             "linklamp_password_checks_total{outcome=\"limited\"} %llu\n",
             (unsigned long long)good, (unsigned long long)wrong, (unsigned long long)limited);
    return text;
}
