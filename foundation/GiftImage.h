#pragma once

// One row of the gift picture cache; empty (id 0) when not found.

#include <cstdint>
#include <string>

struct GiftImage {
    std::uint32_t id = 0;  // the platform's gift id
    std::string name;
    std::uint32_t price = 0;  // unit price, thousandths of a yuan
    std::string imageUrl;
    std::string imageBase64;  // the picture file, standard Base64
};
