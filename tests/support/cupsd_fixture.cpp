#include "support/cupsd_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this; declaring it again is harmless where a header
// already does.
extern char** environ;

namespace vantor::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const serverBinary = "/usr/sbin/cupsd";
const char* const serverBin = "/usr/lib/cups";   // where the filters live
// cups-filters' driver for a printer that takes PDF only, and the filter it
// needs for a text job.
const char* const pdfPrinterPpd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
const char* const textToPdf = "/usr/lib/cups/filter/texttopdf";

// The queues' driver: no filtering beyond gziptoany, which copies data that
// is not compressed unchanged; %FILTERS% stands for the documents it takes. A
// queue without any driver writes nothing to a file device, so one is needed.
const char* const passthroughPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASSTHRU.PPD"
*Manufacturer: "Test"
*Product: "(Pass-through)"
*ModelName: "Pass-through"
*ShortNickName: "Pass-through"
*NickName: "Pass-through"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
%FILTERS%
*OpenUI *PageSize: PickOne
*DefaultPageSize: Letter
*PageSize Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter: "612 792"
)PPD";

// The driver above taking the documents that `filters` name.
std::string driverTaking(const std::string& filters) {
    std::string ppd = passthroughPpd;
    ppd.replace(ppd.find("%FILTERS%"), 9, filters);
    return ppd;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives an empty string, so a log can be asked for before the server
// has created it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The command's full path when it lies in one of the usual places (the
// administration tools are in sbin, which a test's PATH may lack).
std::string toolPath(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    // posix_spawn does not search PATH, so a bare name is looked up in the working directory and
    // run() normally reports -1.
    return name;
}

// The process's environment with CUPS_SERVER pointing at `socket` and the
// variables that name a default printer of their own removed.
std::vector<std::string> environmentFor(const std::string& socket) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // The "=" is part of each prefix, so a variable such as PRINTERS=x is kept. An inherited
        // CUPS_SERVER has to go, since a lookup could find it ahead of the entry added below.
        if (entry.starts_with("CUPS_SERVER=") || entry.starts_with("PRINTER=") ||
            entry.starts_with("LPDEST=")) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("CUPS_SERVER=" + socket);
    return env;
}

// Builds the null-terminated array that posix_spawn takes for arguments and environment. The
// pointers lead into the given strings, so the vector must stay alive and unchanged until the
// spawn is done.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// A connection succeeds as soon as the server listens, even before it accepts. Until then the
// socket file is missing or refuses, and the caller tries again.
bool answers(const std::string& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero from the initialisation
    // above, so the path is always terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

PrivateCupsd::PrivateCupsd() { start(); }

PrivateCupsd::~PrivateCupsd() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

void PrivateCupsd::start() {
    if (::access(serverBinary, X_OK) != 0) {
        whyNot_ = std::string("no CUPS server here (") + serverBinary + " is missing)";
        return;
    }
    if (::access((std::string(serverBin) + "/filter/gziptoany").c_str(), X_OK) != 0) {
        whyNot_ = std::string("the gziptoany filter is missing from ") + serverBin + "/filter";
        return;
    }
    // A short fixed parent: a unix socket's path must stay under 108 bytes.
    char pattern[] = "/tmp/vantor-cupsd-XXXXXX";
    if (!::mkdtemp(pattern)) {
        whyNot_ = std::string("cannot make a folder under /tmp: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    // The filters run as an unprivileged user, who must be able to pass through.
    ::chmod(folder_.c_str(), 0755);
    for (const char* sub : {"etc", "spool", "spool/tmp", "cache", "run", "log", "ssl", "out"}) {
        fs::create_directories(folder_ + "/" + sub);
    }
    ::chmod((folder_ + "/out").c_str(), 0755);
    socket_ = folder_ + "/cups.sock";

    const std::string& d = folder_;
    writeFile(d + "/etc/cupsd.conf",
              "Listen " + socket_ + "\n"
              "LogLevel debug\n"
              "Browsing No\n"
              "WebInterface No\n"
              "DefaultAuthType None\n"
              "<Location />\n"
              "  Order allow,deny\n"
              "  Allow all\n"
              "</Location>\n");

    std::string identity;
    if (::geteuid() == 0) {
        // The server will not run filters as root; lp is the usual printing
        // user, nobody the fallback every system has.
        const bool haveLp = ::getpwnam("lp") && ::getgrnam("lp");
        const bool haveNogroup = ::getgrnam("nogroup") != nullptr;
        identity = haveLp ? "User lp\nGroup lp\n"
                          : std::string("User nobody\nGroup ") + (haveNogroup ? "nogroup" : "nobody") + "\n";
        identity += "SystemGroup root\n";
    } else {
        const group* own = ::getgrgid(::getegid());
        identity = std::string("SystemGroup ") + (own ? own->gr_name : "users") + "\n";
    }
    writeFile(d + "/etc/cups-files.conf",
              "ServerRoot " + d + "/etc\n"
              "RequestRoot " + d + "/spool\n"
              "TempDir " + d + "/spool/tmp\n"
              "StateDir " + d + "/run\n"
              "CacheDir " + d + "/cache\n"
              "ServerKeychain " + d + "/ssl\n"
              "Printcap " + d + "/run/printcap\n"
              "ServerBin " + serverBin + "\n"
              "DataDir /usr/share/cups\n"
              "AccessLog " + d + "/log/access_log\n"
              "ErrorLog " + d + "/log/error_log\n"
              "PageLog " + d + "/log/page_log\n"
              "CreateSelfSignedCerts No\n"
              "FileDevice Yes\n" +
                  identity);
    writeFile(ppdPath(), driverTaking("*cupsFilter: \"application/vnd.cups-raw 0 gziptoany\"\n"
                                      "*cupsFilter: \"text/plain 0 gziptoany\""));
    // HP-GL, which no filter makes out of text.
    writeFile(noTextPpdPath(), driverTaking("*cupsFilter: \"application/vnd.hp-HPGL 0 gziptoany\""));

    // The server in the foreground, so that its PID is the one we hold.
    std::vector<std::string> args{serverBinary, "-f", "-c", d + "/etc/cupsd.conf", "-s",
                                  d + "/etc/cups-files.conf"};
    std::vector<std::string> env = environmentFor(socket_);
    const std::string consoleLog = d + "/log/console";
    auto argv = pointers(args);
    auto envp = pointers(env);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test that crashes must not leave its server running: the server
        // is stopped when the thread that started it ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(consoleLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
        ::execve(serverBinary, argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        whyNot_ = std::string("cannot start cupsd: ") + std::strerror(errno);
        return;
    }
    pid_ = pid;

    // Ready when its socket takes a connection; a server that exits first
    // will not start here.
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!answers(socket_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            whyNot_ = "cupsd exited at start-up: " + readFile(consoleLog) + errorLog();
            return;
        }
        if (std::chrono::steady_clock::now() > until) {
            whyNot_ = "cupsd did not answer on its socket within 15 seconds";
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

void PrivateCupsd::stop() {
    // Nothing to do when the server never started, exited at start-up or was ended by crash().
    if (pid_ <= 0) return;
    // A stopped process does not act on SIGTERM until it is continued, so without this the loop
    // below would wait its full 10 seconds and then kill.
    if (frozen_) thaw();
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
}

// SIGSTOP cannot be caught or ignored. The kernel still queues connections to the listening
// socket, so clients can connect but get no reply, which is what a hanging server looks like to
// them.
void PrivateCupsd::freeze() {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0) frozen_ = true;
}

void PrivateCupsd::thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    frozen_ = false;
}

// SIGKILL also ends a frozen server, so no thaw is needed first. The wait reaps it before
// returning, and with pid_ cleared the destructor leaves the number alone.
void PrivateCupsd::crash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    frozen_ = false;
}

// Spawns the tool with both output streams on one pipe, reads to the end and then collects the
// exit status. The command must hold at least the tool's name. The result is -1 when the tool
// could not be started or was ended by a signal.
int PrivateCupsd::run(const std::vector<std::string>& command, std::string* output) const {
    std::vector<std::string> args = command;
    args[0] = toolPath(args[0]);
    std::vector<std::string> env = environmentFor(socket_);
    int pipeFds[2];
    // Both ends close by themselves in the child; only the duplicates made below as its standard
    // output and error survive there.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // The end of the data shows only when every write end is closed, which is why ours was
        // closed above. Reading comes before waitpid because a tool that fills the pipe would
        // block and never exit.
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    if (output) *output = text;
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PrivateCupsd::addFileQueue(const std::string& name) {
    const std::string out = folder_ + "/out/" + name;
    run({"lpadmin", "-p", name, "-E", "-v", "file://" + out, "-P", ppdPath()});
    return out;
}

std::string PrivateCupsd::addQueueTakingNoText(const std::string& name) {
    const std::string out = folder_ + "/out/" + name;
    run({"lpadmin", "-p", name, "-E", "-v", "file://" + out, "-P", noTextPpdPath()});
    return out;
}

std::string PrivateCupsd::addPdfQueue(const std::string& name, std::string* whyNot) const {
    for (const char* needed : {pdfPrinterPpd, textToPdf}) {
        if (::access(needed, R_OK) != 0) {
            *whyNot = std::string(needed) + " is missing (the cups-filters package)";
            return {};
        }
    }
    const std::string out = folder_ + "/out/" + name;
    std::string said;
    if (run({"lpadmin", "-p", name, "-E", "-v", "file://" + out, "-P", pdfPrinterPpd}, &said) != 0) {
        *whyNot = "lpadmin refused the PDF queue: " + said;
        return {};
    }
    return out;
}

bool PrivateCupsd::waitUntilJobsDone(std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Asks at least once, even with a limit of zero. A failing lpstat counts as not done, and
    // since run() also collects standard error, so does a message printed there.
    for (;;) {
        std::string pending;
        // Lists the jobs not yet completed, one a line; none is no output.
        if (run({"lpstat", "-W", "not-completed", "-o"}, &pending) == 0 && pending.empty()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Reads the file that ErrorLog names in the configuration written by start().
std::string PrivateCupsd::errorLog() const { return readFile(folder_ + "/log/error_log"); }

}  // namespace vantor::testing
