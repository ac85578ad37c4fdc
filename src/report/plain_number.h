#pragma once
#include <cstdint>
#include <string>
namespace vantor {
// A number without a picture: a sign position, the number, one trailing blank.
std::string plainNumber(std::int64_t integer);
std::string plainNumber(float value);
}  // namespace vantor
