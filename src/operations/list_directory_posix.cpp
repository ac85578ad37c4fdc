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
#include "cardfile/file_system.h"
#include "common/failure.h"
#include "console/cp437.h"

namespace vantor {

namespace {

constexpr int cellWidth = 18;

[[noreturn]] void failFromErrno(int error) { throw Failure(failureKindFor(error)); }

// Names on disk are bytes. A name that is UTF-8 with characters beyond ASCII
// (as today's systems write them) is shown in the code page 437 glyphs of those
// characters, '?' where there is none; any other name, such as one this program
// made from typed code page 437 bytes, is shown byte for byte.
std::string fromDisk(std::string_view name) {
    std::string out;
    bool multiByte = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x80) {
            out.push_back(name[i++]);
            continue;
        }
        const int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || i + length > name.size()) return std::string(name);
        char32_t ch = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) return std::string(name);
            ch = (ch << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && ch < 0x800) || (length == 4 && ch < 0x10000);
        if (overlong || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return std::string(name);
        const std::optional<std::uint8_t> byte = cp437::fromUnicode(ch);
        out.push_back(byte ? static_cast<char>(*byte) : '?');
        multiByte = true;
        i += length;
    }
    return multiByte ? out : std::string(name);
}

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
        cells.push_back(directoryCell(fromDisk(name), isDirectoryEntry(dir.get(), *entry)));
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
    con.printLine(shownText(fromDisk(currentDirectory())));
    for (const std::string& cell : directoryCells()) {
        con.print(cell);
        if (con.cursorColumn() - 1 + cellWidth >= 80) con.printLine();
    }
    con.printLine();
    con.print(freeBytes());
    con.printLine("Bytes free");
}

}  // namespace vantor
