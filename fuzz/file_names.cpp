// The file-name rules on arbitrary names.
//
// Checked: the check passes a name exactly when a model of the rules, written
// here from their text and sharing nothing with the check, accepts it, so a
// check that refuses too much fails as surely as one that lets too much
// through; the only failures are "Bad file name or number" (for the empty name
// alone) and "Bad file name"; and the hidden name a rewrite writes beside any
// accepted file is itself refused, so that no data file can ever be mistaken
// for one. Taken as a name typed at the chooser, it keeps no blanks around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cardfile/file_names.h"
#include "common/failure.h"

using namespace vantor;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool accepted(std::string_view name) {
    try {
        checkFileName(name);
        return true;
    } catch (const Failure& f) {
        check(f.kind() == (name.empty() ? FailureKind::BadFileNameOrNumber : FailureKind::BadFileName));
        return false;
    }
}

// The rules, from their own text. A name that is not empty is refused for a
// control code, a double quote or one of * + , ; < = > ? [ ] |; for a colon
// anywhere but second (the two in front name a drive, which is no part of the
// path: the rules refuse a colon by its place, whatever stands before it); and
// for a part between slashes or backslashes that begins with a dot (but "."
// and ".."), holds two dots, or has its dot after more than eight characters.
bool modelAccepts(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 32 || std::string_view("\"*+,;<=>?[]|").find(name[i]) != std::string_view::npos) return false;
        if (c == ':' && i != 1) return false;
    }
    std::string_view rest = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
    for (;;) {
        const std::size_t cut = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, cut);
        if (part != "." && part != "..") {
            const std::size_t dot = part.find('.');
            if (dot != std::string_view::npos) {
                if (dot == 0 || part.find('.', dot + 1) != std::string_view::npos || dot > 8) return false;
            }
        }
        if (cut == std::string_view::npos) return true;
        rest.remove_prefix(cut + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const bool passes = accepted(name);
    check(passes == modelAccepts(name));

    // Taken as a typed name, it makes current no name with blanks around it,
    // and none at all where the chooser's tests drop it.
    const ChosenName chosen = chooseFileName(name);
    const std::string& current = chosen.current;
    check(current.empty() || (current.front() != ' ' && current.back() != ' '));
    check(chosen.dropped.empty() || (current.empty() && !chosen.refused));
    check(!current.empty() || !chosen.dropped.empty() || name.find_first_not_of(' ') == std::string::npos);
    if (!passes) return 0;

    // The temporary file of a rewrite, as the card file names it.
    const auto slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string stem = folder + "/." + base + ".tmp+" + std::to_string(size);
    check(!accepted(stem));
    check(!accepted(stem + "-7"));
    return 0;
}
