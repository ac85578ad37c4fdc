// A private CUPS server for tests: its own configuration in a fresh folder
// under /tmp, listening only on a unix socket there, with file devices allowed.
// Nothing of the machine's own printing system is read or changed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantor::testing {

class PrivateCupsd {
public:
    // Starts the server and waits until it answers. When that cannot be done
    // on this machine, running() is false and whyNot() says why. The server
    // also stops when the thread that made it ends (a test that crashes).
    PrivateCupsd();
    ~PrivateCupsd();   // stops the server by its PID and removes the folder
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    bool running() const { return pid_ > 0 && whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& folder() const { return folder_; }
    const std::string& socket() const { return socket_; }

    // A queue that writes every job, byte for byte, to a file in the folder;
    // returns that file's path.
    std::string addFileQueue(const std::string& name);
    // A queue like that whose driver takes no document that text can be
    // converted to, so the server refuses a text job; returns the file's path.
    std::string addQueueTakingNoText(const std::string& name);
    // A queue of the generic PDF printer of cups-filters, which takes only
    // PDF, so that a job reaches its file only through the filters; returns
    // the file's path, or nothing when this machine lacks that driver
    // (`whyNot` says why).
    std::string addPdfQueue(const std::string& name, std::string* whyNot) const;
    // A command of the CUPS client tools (lpadmin, cupsdisable, ...) run
    // against this server; returns its exit status, its output in `output`.
    int run(const std::vector<std::string>& command, std::string* output = nullptr) const;
    // Waits until no job of the server is pending or printing; false when
    // that did not happen within the limit.
    bool waitUntilJobsDone(std::chrono::seconds limit = std::chrono::seconds(20)) const;

    // Freeze and thaw the server, to see how clients bear a server that hangs.
    void freeze();
    void thaw();
    // Kills the server at once, as a crash would; its clients' connections
    // break. The server does not come back.
    void crash();

    // What the server logged, for failure messages.
    std::string errorLog() const;

private:
    void start();
    void stop();
    std::string ppdPath() const { return folder_ + "/passthrough.ppd"; }
    std::string noTextPpdPath() const { return folder_ + "/no-text.ppd"; }

    std::string folder_;
    std::string socket_;
    std::string whyNot_;
    pid_t pid_ = -1;
    bool frozen_ = false;
};

}  // namespace vantor::testing
