// The profile the updater reads its one value from: an INI file standing in for the Windows profile
// (win.ini), read with the rules of the Windows profile-string function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace calmora::update {

struct ProfileString {
    std::string text;    // at most bufferSize - 1 characters
    std::int16_t count;  // characters placed in the caller's buffer, as the 16-bit result
};

// Looks up `key` in `section` of the INI file `profileFile`. Section and key are matched without regard
// to ASCII letter case (the first match wins); blanks around the value are removed and a value enclosed
// in a matching pair of quotes ('...' or "...") loses them. The result, or `defaultValue` when the
// file, section or key is missing, is cut to bufferSize - 1 characters as the fixed buffer would cut it.
// An unreadable file counts as missing: the profile function never fails. So does anything that is not a
// regular file (a device, a pipe, a folder) or is larger than kMaxProfileSize: a device such as
// /dev/urandom would never end, and no real profile comes near that size. A file in UTF-16 with a
// byte-order mark is read as such (see ProfileText).
ProfileString ReadProfileString(const std::string& profileFile, std::string_view section, std::string_view key,
                                std::string_view defaultValue, std::size_t bufferSize);

// A bound far beyond any real win.ini, which holds a few kilobytes.
inline constexpr std::size_t kMaxProfileSize = 1024 * 1024;

// The text of a profile file: UTF-16 (little or big endian) after a byte-order mark, as Windows tools
// save win.ini, becomes UTF-8 (a lone surrogate becomes U+FFFD, a last odd byte is dropped); anything
// else is taken as it is.
std::string ProfileText(std::string_view file);

// The same look-up on the text of a profile already in memory.
ProfileString ParseProfileString(std::string_view content, std::string_view section, std::string_view key,
                                 std::string_view defaultValue, std::size_t bufferSize);

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Where the profile lives: $CALMORA_PROFILE when set, otherwise win.ini in $XDG_CONFIG_HOME, which
// defaults to ~/.config. Empty or relative XDG_CONFIG_HOME values are ignored, as the XDG rules say.
std::string ProfileLocation(const EnvironmentLookup& getenv);
std::string ProfileLocation();

}  // namespace calmora::update
