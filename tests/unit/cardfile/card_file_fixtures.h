// What the card file's tests share: the fixtures' bytes, a file's lines as
// readLine gives them, the failure a call raises, a card from its fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "common/failure.h"

namespace vantor {

inline void PrintTo(const RawCard& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::vector<std::string>{c.player, c.maker, c.year, c.number, c.condition, c.value});
}

namespace testing {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VANTOR_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> linesOf(const std::string& path) {
    CardFile::Reader file = CardFile::openForReading(path);
    std::vector<std::string> lines;
    while (!file.atEnd()) lines.push_back(file.readLine());
    file.closeFile();
    return lines;
}

template <typename Body>
FailureKind failureOf(Body body) {
    try {
        body();
    } catch (const Failure& f) {
        return f.kind();
    }
    ADD_FAILURE() << "no failure";
    return FailureKind::InputPastEndOfFile;
}

inline CardRecord card(std::string player, std::string maker, int year, int number, std::string condition,
                std::int64_t count) {
    return {std::move(player), std::move(maker), static_cast<std::int16_t>(year), static_cast<std::int16_t>(number),
            std::move(condition), Money::fromCount(count)};
}

}  // namespace testing
}  // namespace vantor
