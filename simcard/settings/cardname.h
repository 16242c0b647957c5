/* SPDX-License-Identifier: Apache-2.0 */
// cardname.h - what may name a card (SKARNEL_SIM=card=NAME, the tools' --card NAME): the name
// becomes part of the abstract names of the card's sockets, whose parts are separated by dots
// and which have room for 107 bytes, so it is short and has no dot.
#ifndef SKSIM_CARDNAME_H
#define SKSIM_CARDNAME_H

#include <algorithm>
#include <string>

namespace sksim {

constexpr size_t kMaxCardNameLength = 32;

inline bool isCardName(const std::string &name)
{
    return !name.empty() && name.size() <= kMaxCardNameLength
           && std::all_of(name.begin(), name.end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                         || c == '_' || c == '-';
              });
}

// "card name "a.tap" is not allowed: a card name is 1 to 32 letters, ...", for a name that
// isCardName() refuses.
inline std::string cardNameError(const std::string &name)
{
    return "card name \"" + name + "\" is not allowed: a card name is 1 to "
           + std::to_string(kMaxCardNameLength) + " letters, digits, '_' and '-'";
}

} // namespace sksim

#endif
