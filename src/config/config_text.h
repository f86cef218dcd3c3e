// config_text - the ASCII comparison the configuration code uses.
//
// Keywords, option names, class words and list words are compared in the
// C locale: only ASCII letters fold.
#pragma once

#include <cstddef>
#include <string_view>

#include "tools/text.h"

// ascii_iequal - equal without regard to ASCII case.
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}
