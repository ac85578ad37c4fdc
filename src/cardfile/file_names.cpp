#include "cardfile/file_names.h"

#include <string_view>

#include "common/failure.h"
#include "common/text.h"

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

// The chooser's own tests of a typed name, by its length and its dots.
std::string_view droppedBy(std::string_view typed) {
    const std::size_t length = typed.size();
    if (length > 12) return "      Filename too long";
    std::size_t dotPosition = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (typed[i] != '.') continue;
        if (dotPosition != 0) return "Only one '.' allowed in filenames";
        dotPosition = i + 1;
        if (length - dotPosition > 3) return "   Invalid file name format";
    }
    if (dotPosition == 0 && length > 8) return "Up to 8 letters allowed before '.'";
    return {};
}

}  // namespace

std::optional<FailureKind> fileNameRefusal(std::string_view name) {
    if (name.empty()) return FailureKind::BadFileNameOrNumber;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (refusedCharacter(c)) return FailureKind::BadFileName;
        if (c == ':' && i != 1) return FailureKind::BadFileName;
    }
    // A drive in front ("A:") is not part of the first name part.
    std::string_view path = namesDrive(name) ? name.substr(2) : name;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (!partAccepted(path.substr(start, end - start))) return FailureKind::BadFileName;
        start = end + 1;
    }
    return std::nullopt;
}

void checkFileName(std::string_view name) {
    if (const auto refusal = fileNameRefusal(name)) throw Failure(*refusal, "file name");
}

ChosenName chooseFileName(std::string_view typed) {
    ChosenName chosen{.current = {}, .dropped = droppedBy(typed), .refused = {}};
    if (!chosen.dropped.empty() || typed.empty()) return chosen;
    const std::size_t first = typed.find_first_not_of(' ');
    if (first != std::string_view::npos) {
        const std::size_t last = typed.find_last_not_of(' ');
        chosen.current = upperCased(std::string(typed.substr(first, last - first + 1)));
    }
    chosen.refused = fileNameRefusal(chosen.current);
    if (!chosen.refused && namesDrive(chosen.current)) chosen.refused = FailureKind::DeviceUnavailable;
    return chosen;
}

}  // namespace vantor
