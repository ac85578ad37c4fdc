// The directory listing of the file chooser, on a POSIX system: the current
// directory's full path, its entries in cells of 18 characters, and the bytes
// free on its file system.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations/list_directory.h"
#include "cardfile/disk_names.h"
#include "cardfile/file_system.h"
#include "common/failure.h"

namespace vantor {

namespace {

constexpr int cellWidth = 18;

[[noreturn]] void failFromErrno(int error) { throw Failure(failureKindFor(error)); }

// Bytes that print would act on instead of drawing (bell, tab, line ends,
// cursor moves, clear) must not reach it from a file name.
char shown(char c) {
    switch (static_cast<unsigned char>(c)) {
    case 7: case 9: case 10: case 11: case 12: case 13:
    case 28: case 29: case 30: case 31: return '?';
    default: return c;
    }
}

std::string shownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(shown(c));
    return out;
}

// `part` in exactly `width` columns: padded with blanks, or cut with '~' as its
// last character.
std::string fitted(std::string_view part, std::size_t width) {
    std::string out = shownText(part.substr(0, width));
    if (part.size() > width) out.back() = '~';
    out.resize(width, ' ');
    return out;
}

std::string currentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
        if (errno != ERANGE) failFromErrno(errno);
        buffer.resize(buffer.size() * 2);
    }
}

bool isHidden(std::string_view name) { return name.size() > 0 && name[0] == '.' && name != "." && name != ".."; }

bool isDirectoryEntry(DIR* dir, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
    // The entry's type is not in the listing (or it is a link): ask for the
    // thing it names, so a link to a directory shows as one.
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0) return false;
    return S_ISDIR(info.st_mode);
}

std::vector<std::string> directoryCells() {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
    if (!dir) failFromErrno(errno);
    std::vector<std::string> cells;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (isHidden(name)) continue;
        cells.push_back(directoryCell(nameFromDisk(name), isDirectoryEntry(dir.get(), *entry)));
    }
    // A directory without even "." and ".." is one that was removed under us.
    if (cells.empty()) throw Failure(FailureKind::FileNotFound);
    return cells;
}

std::int64_t freeBytes() {
    struct statvfs info {};
    if (::statvfs(".", &info) != 0) failFromErrno(errno);
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t blocks = info.f_bavail, size = info.f_frsize;
    if (size != 0 && blocks > most / size) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * size);
}

}  // namespace

std::string directoryCell(std::string_view name, bool isDirectory) {
    std::string cell;
    if (name == "." || name == "..") {
        cell = std::string(8, ' ') + fitted(name, 4);
    } else {
        const std::size_t dot = name.find('.');
        const std::string_view base = name.substr(0, dot);
        const std::string_view rest = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
        cell = fitted(base, 8) + fitted(rest, 4);
    }
    cell += isDirectory ? "<DIR> " : "      ";
    return cell;
}

void listDirectory(Program& program) {
    Console& con = program.console;
    con.printLine(shownText(nameFromDisk(currentDirectory())));
    for (const std::string& cell : directoryCells()) {
        con.print(cell);
        if (con.cursorColumn() - 1 + cellWidth >= 80) con.printLine();
    }
    con.printLine();
    con.print(freeBytes());
    con.printLine("Bytes free");
}

}  // namespace vantor
