// Sizes as people type them into the size-warning box: a number, decimals allowed, and a unit
// ("50MB", "1.5 GB", "700 kb"). The units are binary, as the box's own choices are ("100MB" is
// 100 MiB), and a unit is required: a bare "50" could mean bytes or megabytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::settings {

// The size in bytes (rounded down), or nullopt for anything else. Accepted: blanks around;
// digits with at most one '.' and at most 6 decimals; blanks; a unit K, KB, KiB, M, MB, MiB, G,
// GB or GiB in any case. Sizes from 1 PiB up are refused.
std::optional<uint64_t> ParseSizeText(std::string_view text);

// How a size reads back in the box: the largest unit it reaches, with up to two decimals and
// no trailing zeros ("50MB", "1.5GB"); "0MB" for zero. Sizes below 1 KiB show in KB.
std::string SizeText(uint64_t bytes);

}  // namespace selvane::settings
