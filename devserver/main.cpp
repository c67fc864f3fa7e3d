// kavrion-devserver: the back-end stand-in as a program, on 127.0.0.1 only.
#include "devserver/server.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include <pthread.h>

namespace {

const char *kUsage = R"(Usage: kavrion-devserver [options]

The back-end stand-in for local runs. Listens on 127.0.0.1 only.

Options:
  --port N             port to listen on (default 8765; 0 picks a free one)
  --data FOLDER        keep the data in FOLDER/devserver.sqlite (default: memory only)
  --admin-email TEXT   e-mail of the first superadmin
  --admin-password TEXT
                       password of the first superadmin (visible to other users
                       in the process list: prefer the environment variable)
  --admin-name TEXT    full name of the first superadmin
  --release-key-file FILE
                       file holding the Base64 of a 32-byte Ed25519 seed that
                       signs the release feed (e.g. head -c 32 /dev/urandom | base64)
  --release-payload FILE
                       the release feed's payload (JSON), served signed at
                       /releases/latest.json; needs the key
  --release-files FOLDER
                       files served at /releases/files/<name>
  --help               show this text

Environment (used when the matching option is not given):
  KAVRION_DEVSERVER_ADMIN_EMAIL, KAVRION_DEVSERVER_ADMIN_PASSWORD,
  KAVRION_DEVSERVER_ADMIN_NAME, KAVRION_DEVSERVER_RELEASE_KEY (the Base64 seed itself)

The first superadmin is created once, when no account with that e-mail exists;
a later start never changes a stored password.
)";

// Exits with status 2 when the file cannot be opened, like the other bad-option cases. It is
// called only while options are parsed, before any server exists to be stopped.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "kavrion-devserver: cannot read " << path << "\n";
        std::exit(2);
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimmed(const std::string &text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    // For blank text both searches give npos, so b is tested before substr, which would throw on
    // that start.
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string envOr(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty returns the empty text, not the fallback.
    return value ? std::string(value) : fallback;
}

} // namespace

// Reads the options, fills gaps from the environment, then runs the server until a signal arrives.
// Exit status: 0 after --help or a normal stop, 2 for unusable options, 1 for an exception while
// the server is made, started or stopped.
int main(int argc, char **argv)
{
    using namespace kav::devserver;
    DevServer::Options options;
    options.port = 8765;
    std::string email, password, name, releaseKey, releasePayload, releaseFiles;
    // These tell an option given as empty text from one not given: --admin-email "" still keeps
    // the environment variable from being read.
    bool emailGiven = false, passwordGiven = false, nameGiven = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. Whatever follows is taken, even text starting with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "kavrion-devserver: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--port") {
            std::string text = value();
            char *end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            // Empty text is tested apart because strtol then leaves end on the closing NUL, which
            // looks like a full parse. "80x" fails on *end, and a number too large for long is
            // clamped by strtol and fails the range check.
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::cerr << "kavrion-devserver: invalid port " << text << "\n";
                return 2;
            }
            options.port = int(port);
        } else if (arg == "--data") {
            options.dataFolder = value();
        } else if (arg == "--admin-email") {
            email = value();
            emailGiven = true;
        } else if (arg == "--admin-password") {
            password = value();
            passwordGiven = true;
        } else if (arg == "--release-key-file") {
            // Trimmed because a key file usually ends in a newline, which is not part of the
            // Base64.
            releaseKey = trimmed(readFile(value()));
        } else if (arg == "--release-payload") {
            releasePayload = readFile(value());
        } else if (arg == "--release-files") {
            releaseFiles = value();
        } else if (arg == "--admin-name") {
            name = value();
            nameGiven = true;
        } else {
            std::cerr << "kavrion-devserver: unknown option " << arg << "\n\n" << kUsage;
            return 2;
        }
    }
    // Read after the loop, so an option wins over its variable wherever it stands on the command
    // line.
    if (!emailGiven)
        email = envOr("KAVRION_DEVSERVER_ADMIN_EMAIL", "");
    if (!passwordGiven)
        password = envOr("KAVRION_DEVSERVER_ADMIN_PASSWORD", "");
    if (!nameGiven)
        name = envOr("KAVRION_DEVSERVER_ADMIN_NAME", "");
    if (!email.empty() || !password.empty()) {
        // E-mail and password come together or not at all. A name alone creates no account, as the
        // outer test does not look at it.
        if (email.empty() || password.empty()) {
            std::cerr << "kavrion-devserver: the first superadmin needs both an e-mail and a password\n";
            return 2;
        }
        FirstAdmin admin;
        admin.email = email;
        admin.password = password;
        if (!name.empty())
            admin.fullName = name;
        options.firstAdmin = admin;
    }

    // Unlike the admin values, emptiness decides here: a key file with only blanks also falls back
    // to the variable. Without a payload, the key and the files folder go unused.
    if (releaseKey.empty())
        releaseKey = trimmed(envOr("KAVRION_DEVSERVER_RELEASE_KEY", ""));
    if (!releasePayload.empty()) {
        ReleaseFeed feed;
        feed.signingSeed = base64Decode(releaseKey);
        if (feed.signingSeed.size() != 32) {
            std::cerr << "kavrion-devserver: the release feed needs a key: Base64 of 32 bytes\n";
            return 2;
        }
        // With exceptions off, a syntax error gives a discarded value, which is not an object
        // either, so the one test below covers broken JSON and JSON of another kind.
        feed.payload = Json::parse(releasePayload, nullptr, false);
        if (!feed.payload.is_object()) {
            std::cerr << "kavrion-devserver: the release payload is not a JSON object\n";
            return 2;
        }
        feed.filesFolder = releaseFiles;
        options.releaseFeed = std::move(feed);
    }

    // The program's request log is read by nobody: it keeps no password or token.
    options.redactLog = true;
    // Keeps whole lines apart when the log callback and main print at once. Declared outside the
    // try block so that it outlives the server whose log callback refers to it.
    std::mutex outputMutex;
    options.logLine = [&outputMutex](const std::string &line) {
        std::lock_guard lock(outputMutex);
        std::cout << line << std::endl;
    };

    // Signals are taken by this thread alone, so the server threads never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the server is made: a thread inherits the signal mask of the one that
    // creates it. sigwait below also needs the signals blocked, or their default action could end
    // the program first.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        DevServer server(options);
        // The first superadmin is made: its password is needed no more.
        wipe(password);
        // Only the password is emptied; firstAdmin itself stays set, and the account hint below
        // still tests it.
        if (options.firstAdmin)
            wipe(options.firstAdmin->password);
        server.start();
        {
            // The lock ends with this block. Held on through sigwait, it would make each log line
            // wait until shutdown.
            std::lock_guard lock(outputMutex);
            std::cout << "kavrion-devserver listening on " << server.baseUrl()
                      << (options.dataFolder.empty() ? " (data in memory only)"
                                                     : " (data in " + options.dataFolder + ")")
                      << std::endl;
            if (options.releaseFeed)
                std::cout << "Release feed signed; its public key: "
                          << releasePublicKeyBase64(options.releaseFeed->signingSeed) << std::endl;
            if (!options.firstAdmin && server.store().activeUsers().empty())
                std::cout << "No account exists: give a first superadmin (see --help)." << std::endl;
        }
        int received = 0;
        // Sleeps until SIGINT or SIGTERM and consumes it, so control returns here and stop() runs
        // instead of the process being killed.
        sigwait(&signals, &received);
        server.stop();
    } catch (const std::exception &e) {
        std::cerr << "kavrion-devserver: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
