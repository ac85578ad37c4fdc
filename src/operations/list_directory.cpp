// The directory listing of the file chooser: the current directory's full
// path, its entries in cells of 18 characters, and the bytes free on its file
// system, all read through the program's file system.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "cardfile/disk_names.h"
#include "cardfile/file_system.h"
#include "common/failure.h"
#include "operations/list_directory.h"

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

bool isHidden(std::string_view name) { return name.size() > 0 && name[0] == '.' && name != "." && name != ".."; }

std::string currentDirectory(FileSystem& files) {
    std::string path;
    if (files.currentFolder(path) != 0) failFromErrno(errno);
    return path;
}

std::vector<std::string> directoryCells(FileSystem& files) {
    std::vector<FileSystem::FolderEntry> entries;
    if (files.listFolder(".", entries) != 0) failFromErrno(errno);
    std::vector<std::string> cells;
    for (const FileSystem::FolderEntry& entry : entries) {
        if (isHidden(entry.name)) continue;
        cells.push_back(directoryCell(nameFromDisk(entry.name), entry.isFolder));
    }
    // A directory without even "." and ".." is one that was removed under us.
    if (cells.empty()) throw Failure(FailureKind::FileNotFound);
    return cells;
}

std::int64_t freeBytes(FileSystem& files) {
    std::int64_t bytes = 0;
    if (files.freeBytes(".", bytes) != 0) failFromErrno(errno);
    return bytes;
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
    con.printLine(shownText(nameFromDisk(currentDirectory(program.files))));
    for (const std::string& cell : directoryCells(program.files)) {
        con.print(cell);
        if (con.cursorColumn() - 1 + cellWidth >= 80) con.printLine();
    }
    con.printLine();
    con.print(freeBytes(program.files));
    con.printLine("Bytes free");
}

}  // namespace vantor
