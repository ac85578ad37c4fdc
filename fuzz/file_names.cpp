// The file-name rules on arbitrary names.
//
// Checked: the only failures are "Bad file name or number" (for the empty name
// alone) and "Bad file name"; a name that passes holds no control character,
// none of the refused characters and no colon but a drive's; and the hidden
// name a rewrite writes beside any accepted file is itself refused, so that no
// data file can ever be mistaken for one.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (!accepted(name)) return 0;

    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        check(c >= 32);
        check(std::string_view("\"*+,;<=>?[]|").find(static_cast<char>(c)) == std::string_view::npos);
        if (c == ':') check(i == 1);
    }

    // The temporary file of a rewrite, as the card file names it.
    const auto slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string stem = folder + "/." + base + ".tmp+" + std::to_string(size);
    check(!accepted(stem));
    check(!accepted(stem + "-7"));
    return 0;
}
