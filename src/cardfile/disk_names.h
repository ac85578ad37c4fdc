// Where the program's names meet the disk's. Inside the program a file name
// is what the user typed: code page 437 bytes, upper case, `\` or `/` between
// folders, maybe a drive in front. On disk names are in the locale's encoding
// (UTF-8 in a UTF-8 locale), `/` is the only separator, there are no drives,
// and case matters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cardfile/file_system.h"

namespace vantor {

// A name in code page 437 in the locale's encoding; byte for byte when the
// locale cannot hold one of its characters.
std::string nameToDisk(std::string_view cp437Name);

// A name read from the disk in code page 437, '?' for a character it has no
// glyph for; byte for byte when the name is not text in the locale's encoding
// (a name some other program made of raw bytes, or this one made of code page
// 437 bytes before names met the disk in the locale's encoding).
std::string nameFromDisk(std::string_view diskName);

// The code page 437 name that `nameToDisk` turns back into `diskName` byte for
// byte, for a name the locale gave (the command line's); nothing when there is
// none: a byte that is not text in the locale's encoding, or a character code
// page 437 has no glyph for. Never the byte-for-byte reading above: that name
// would reach the disk as another.
std::optional<std::string> exactNameFromDisk(std::string_view diskName);

// Whether every byte is part of a character in the locale's encoding, or in
// UTF-8 where the locale is not UTF-8 (as `nameToDisk` writes names there).
bool isTextInLocale(std::string_view diskName);

// Upper case without regard to accents' case either: a to z, and the code
// page 437 letters that come in both cases (é and É, ü and Ü, ...).
std::string caseFolded(std::string_view cp437Name);

// The path the file system is given for a name that passed the file-name
// rules: "Device unavailable" for a drive in front; each `\` becomes `/`; each
// part in the disk's encoding. A part that does not exist as written but that
// exactly one entry of its folder matches without regard to case becomes that
// entry, under its own name; several such entries are "Several files match".
// A part nothing matches stays as written (a new file is made under it). A part
// that exists as written while another entry reads as exactly that name byte
// for byte (its bytes no text, taken as code page 437) is "Several files
// match" too: the listing shows the two alike.
std::string diskPath(std::string_view name, FileSystem& files);

}  // namespace vantor
