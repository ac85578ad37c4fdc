#include "cardfile/file_names.h"

#include <string_view>

#include "common/failure.h"

namespace vantor {

namespace {

bool refusedCharacter(unsigned char c) {
    if (c < 32) return true;
    switch (c) {
    case '"': case '*': case '+': case ',': case ';': case '<': case '=':
    case '>': case '?': case '[': case ']': case '|':
        return true;
    default:
        return false;
    }
}

// One part of a path, between separators.
bool partAccepted(std::string_view part) {
    if (part == "." || part == "..") return true;
    const auto dot = part.find('.');
    if (dot == std::string_view::npos) return true;
    if (dot == 0) return false;                                     // begins with a dot
    if (part.find('.', dot + 1) != std::string_view::npos) return false;   // two dots
    return dot <= 8;                                                // at most eight before the dot
}

}  // namespace

void checkFileName(std::string_view name) {
    if (name.empty()) throw Failure(FailureKind::BadFileNameOrNumber, "file name");
    auto refuse = [] { throw Failure(FailureKind::BadFileName, "file name"); };

    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (refusedCharacter(c)) refuse();
        if (c == ':' && i != 1) refuse();
    }
    // A drive in front ("A:") is not part of the first name part.
    std::string_view path = namesDrive(name) ? name.substr(2) : name;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (!partAccepted(path.substr(start, end - start))) refuse();
        start = end + 1;
    }
}

}  // namespace vantor
