#include "cardfile/disk_names.h"
#include "cardfile/file_names.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "common/failure.h"
#include "common/text.h"

namespace vantor {

namespace {

constexpr const char* cp437Code = "IBM437";
constexpr const char* utf8Code = "UTF-8";

bool plainAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string localeCode() {
    const char* code = ::nl_langinfo(CODESET);
    // An empty answer falls back to iconv's formal name for ASCII.
    return code && *code ? code : "ANSI_X3.4-1968";
}

bool isUtf8(const std::string& code) { return code == "UTF-8" || code == "utf8" || code == "UTF8"; }

// `text` from one encoding to another by the C library's converter. With a
// `substitute`, a well-formed character the target has no room for becomes
// it; otherwise, like a malformed input, it makes the whole conversion fail.
std::optional<std::string> converted(std::string_view text, const std::string& to, const std::string& from,
                                     std::optional<char> substitute) {
    const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> input(text.begin(), text.end());
    char* in = input.data();
    std::size_t inLeft = input.size();
    std::optional<std::string> result;
    for (;;) {
        char buffer[256];
        char* at = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = ::iconv(cd, &in, &inLeft, &at, &room);
        out.append(buffer, static_cast<std::size_t>(at - buffer));
        if (done != static_cast<std::size_t>(-1)) {
            if (inLeft != 0) continue;
            // Any shift state back to the start.
            at = buffer;
            room = sizeof buffer;
            ::iconv(cd, nullptr, nullptr, &at, &room);
            out.append(buffer, static_cast<std::size_t>(at - buffer));
            result = std::move(out);
            break;
        }
        if (errno == E2BIG) continue;
        if (errno != EILSEQ || !substitute) break;
        // Malformed, or only without a glyph in the target?
        std::size_t length = 0;
        if (isUtf8(from)) {
            length = firstUtf8Character(std::string_view(in, inLeft)).length;
        } else if (from == localeCode()) {
            std::mbstate_t state{};
            const std::size_t n = std::mbrlen(in, inLeft, &state);
            length = n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ? 0 : n;
        }
        if (length == 0) break;
        out.push_back(*substitute);
        in += length;
        inLeft -= length;
    }
    ::iconv_close(cd);
    return result;
}

// The code page 437 name of a name on disk read strictly (nothing for a
// character without a glyph or a byte that is no text): in the locale's
// encoding, else in UTF-8 where the locale is not UTF-8, the encoding
// `nameToDisk` falls back on.
std::optional<std::string> readExactly(std::string_view diskName) {
    const std::string code = localeCode();
    if (auto name = converted(diskName, cp437Code, code, std::nullopt)) return name;
    if (!isUtf8(code)) return converted(diskName, cp437Code, utf8Code, std::nullopt);
    return std::nullopt;
}

bool wellFormedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = firstUtf8Character(text.substr(i)).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// The pairs of code page 437 letters that differ only in case.
constexpr unsigned char lowerAccented[] = {0x87, 0x81, 0x82, 0x84, 0x86, 0x91, 0x94, 0xA4};
// Paired with the table above by index, so both must keep the same length and order: 0x81 goes to
// 0x9A.
constexpr unsigned char upperAccented[] = {0x80, 0x9A, 0x90, 0x8E, 0x8F, 0x92, 0x99, 0xA5};

// `error` is set only when stat fails, and lets the caller tell a missing file from other
// failures.
bool exists(FileSystem& files, const std::string& path, int& error) {
    struct stat info {};
    if (files.stat(path.c_str(), &info) == 0) return true;
    error = errno;
    return false;
}

}  // namespace

std::string nameToDisk(std::string_view cp437Name) {
    if (plainAscii(cp437Name)) return std::string(cp437Name);
    const std::string code = localeCode();
    if (auto local = converted(cp437Name, code, cp437Code, std::nullopt)) return *local;
    // The locale has no room for it (the plain C locale holds ASCII only): the
    // encoding today's systems write names in.
    if (auto utf8 = converted(cp437Name, utf8Code, cp437Code, std::nullopt)) return *utf8;
    return std::string(cp437Name);
}

std::string nameFromDisk(std::string_view diskName) {
    if (plainAscii(diskName)) return std::string(diskName);
    const std::string code = localeCode();
    if (auto shown = converted(diskName, cp437Code, code, '?')) return *shown;
    // Mirrors nameToDisk's fallback, so a name it wrote in UTF-8 under a narrower locale can still
    // be matched.
    if (!isUtf8(code)) {
        if (auto shown = converted(diskName, cp437Code, utf8Code, '?')) return *shown;
    }
    return std::string(diskName);
}

std::optional<std::string> exactNameFromDisk(std::string_view diskName) {
    if (plainAscii(diskName)) return std::string(diskName);
    std::optional<std::string> name = readExactly(diskName);
    if (!name || nameToDisk(*name) != diskName) return std::nullopt;
    return name;
}

bool isTextInLocale(std::string_view diskName) {
    if (plainAscii(diskName)) return true;
    const std::string code = localeCode();
    if (isUtf8(code)) return wellFormedUtf8(diskName);
    return converted(diskName, utf8Code, code, std::nullopt).has_value() || wellFormedUtf8(diskName);
}

std::string caseFolded(std::string_view cp437Name) {
    std::string out(cp437Name);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z') {
            c = static_cast<char>(byte - 'a' + 'A');
            continue;
        }
        for (std::size_t i = 0; i < sizeof lowerAccented; ++i)
            if (byte == lowerAccented[i]) c = static_cast<char>(upperAccented[i]);
    }
    return out;
}

std::string diskPath(std::string_view name, FileSystem& files) {
    if (namesDrive(name)) throw Failure(FailureKind::DeviceUnavailable, "file name");
    std::string path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        std::string onDisk = nameToDisk(part);
        if (!part.empty() && part != "." && part != "..") {
            const std::string folder = path.empty() ? "." : path;
            int error = 0;
            if (!exists(files, path + onDisk, error)) {
                if (error == ENOENT) {
                    const std::string wanted = caseFolded(part);
                    std::vector<std::string> matches;
                    for (const std::string& entry : files.namesIn(folder))
                        if (caseFolded(nameFromDisk(entry)) == wanted) matches.push_back(entry);
                    if (matches.size() > 1) throw Failure(FailureKind::SeveralFilesMatch, "file name");
                    if (matches.size() == 1) onDisk = matches.front();
                }
            } else if (!plainAscii(part)) {
                // An entry of bytes that are no text in the locale shows in the
                // listing as those bytes' glyphs: one that shows as this very
                // name cannot be told from it there, so neither is taken.
                for (const std::string& entry : files.namesIn(folder))
                    if (entry != onDisk && nameFromDisk(entry) == part)
                        throw Failure(FailureKind::SeveralFilesMatch, "file name");
            }
        }
        path += onDisk;
        if (end == name.size()) break;
        path += '/';
        start = end + 1;
    }
    return path;
}

}  // namespace vantor
