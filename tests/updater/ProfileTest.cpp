/*
 * Tests reading one value from an INI-style profile: ReadProfileString takes a file path, section,
 * key, default and buffer size, and returns the text with its count. The cases pin down name
 * matching, quotes and comments, UTF-16 with a byte-order mark, which files are read at all, and
 * cutting to the buffer. ExpectDestPaths writes each case in turn to a single win.ini in a fresh
 * temporary folder and reads DestPath of [VURIRUV] with a 255 buffer. ProfileLocation is tested
 * apart, through a fake environment lookup.
 */
#include "Profile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace calmora::update {
namespace {

using test::TempDir;
using test::WriteFile;

// what labels a failing case; content is written to the file byte for byte.
struct ProfileCase {
    const char* what;
    std::string content;
    std::string expected;
};

// Each case's content as the profile: DestPath of [VURIRUV] reads as expected.
template <std::size_t N>
void ExpectDestPaths(const ProfileCase (&cases)[N]) {
    const TempDir dir;
    const std::string profile = dir.path() + "/win.ini";
    // Each case overwrites the same file, and count must equal the byte length of expected, so a
    // multibyte UTF-8 character counts once per byte.
    for (const auto& c : cases) {
        WriteFile(profile, c.content);
        const ProfileString result = ReadProfileString(profile, "VURIRUV", "DestPath", "", 255);
        EXPECT_EQ(result.text, c.expected) << c.what;
        EXPECT_EQ(result.count, static_cast<std::int16_t>(c.expected.size())) << c.what;
    }
}

TEST(ReadProfileString, FindsTheValueByTheProfileRules) {
    const ProfileCase cases[] = {
        {"plain", "[VURIRUV]\nDestPath=/opt/calmora\n", "/opt/calmora"},
        {"letter case of section and key", "[vuriruv]\r\ndestpath=/opt/Calmora\r\n", "/opt/Calmora"},
        {"blanks around names and value", "  [ VURIRUV ]  \n \tDestPath \t= \t/opt/cal mora \t\r\n", "/opt/cal mora"},
        {"double quotes removed", "[VURIRUV]\nDestPath = \" /opt/calmora \" \n", " /opt/calmora "},
        {"single quotes removed", "[VURIRUV]\nDestPath='/opt/calmora'\n", "/opt/calmora"},
        {"quotes that do not match stay", "[VURIRUV]\nDestPath=\"/opt/calmora'\n", "\"/opt/calmora'"},
        {"backslashes kept as stored", "[VURIRUV]\nDestPath=C:\\Calmora\\\n", "C:\\Calmora\\"},
        {"the right section among others", "[Other]\nDestPath=/wrong\n[VURIRUV]\nKey=x\nDestPath=/right\n[Last]\n",
         "/right"},
        {"first of two equal keys", "[VURIRUV]\nDestPath=/first\nDESTPATH=/second\n", "/first"},
        {"only the first section of that name", "[VURIRUV]\nOther=1\n[Next]\n[vuriruv]\nDestPath=/late\n", ""},
        {"comment line", "[VURIRUV]\n;DestPath=/commented\n", ""},
        {"byte-order mark before the first section", "\xEF\xBB\xBF[VURIRUV]\nDestPath=/opt/calmora\n", "/opt/calmora"},
        {"no section", "[Other]\nDestPath=/opt/calmora\n", ""},
        {"no key", "[VURIRUV]\nDest=/opt/calmora\n", ""},
        {"empty value", "[VURIRUV]\nDestPath=\n", ""},
        {"blank value", "[VURIRUV]\nDestPath=  \t \n", ""},
        {"quoted empty value", "[VURIRUV]\nDestPath=\"\"\n", ""},
        {"key without equals sign", "[VURIRUV]\nDestPath\n", ""},
    };
    ExpectDestPaths(cases);
}

// UTF-16 code units with a byte-order mark, as Windows tools save win.ini.
std::string Utf16(std::u16string_view text, bool little) {
    // Each code unit is split into its low and high byte and written low first for little endian;
    // a pair such as U+1F9D8 arrives as two units and is written as two.
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

TEST(ReadProfileString, ReadsUtf16WithAByteOrderMark) {
    const ProfileCase cases[] = {
        {"little endian", Utf16(u"[VURIRUV]\r\nDestPath=/opt/calmora\r\n", true), "/opt/calmora"},
        {"big endian", Utf16(u"[VURIRUV]\r\nDestPath=/opt/calmora\r\n", false), "/opt/calmora"},
        {"letters beyond ASCII become UTF-8", Utf16(u"[VURIRUV]\nDestPath=/srv/Yoga \u00C9t\u00E9 \u6691\n", true),
         "/srv/Yoga \xC3\x89t\xC3\xA9 \xE6\x9A\x91"},
        {"a surrogate pair is one character", Utf16(u"[VURIRUV]\nDestPath=/a\U0001F9D8\n", true), "/a\xF0\x9F\xA7\x98"},
        {"a lone surrogate is replaced", Utf16(u"[VURIRUV]\nDestPath=/a\xD83E/b\n", false), "/a\xEF\xBF\xBD/b"},
        {"a last odd byte is dropped", Utf16(u"[VURIRUV]\nDestPath=/opt/calmora", true) + "x", "/opt/calmora"},
        {"no byte-order mark: not UTF-16", Utf16(u"[VURIRUV]\nDestPath=/opt/calmora\n", true).substr(2), ""},
    };
    ExpectDestPaths(cases);
}

TEST(ReadProfileString, MissingFileGivesTheDefault) {
    const TempDir dir;
    // The default is trimmed like a stored value: " x " comes back as "x" with count 1.
    const ProfileString result = ReadProfileString(dir.path() + "/absent.ini", "VURIRUV", "DestPath", " x ", 255);
    EXPECT_EQ(result.text, "x");
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(ReadProfileString(dir.path() + "/absent.ini", "VURIRUV", "DestPath", "", 255).count, 0);
}

// Devices, pipes and folders are no profile, nor is a file beyond the bound: the look-up ends at once
// with the default, as for a missing file.
TEST(ReadProfileString, OnlyARegularFileWithinTheBoundIsRead) {
    const TempDir dir;
    const std::string fifo = dir.path() + "/fifo.ini";  // no writer: opening it must not wait for one
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A device, an unwritten fifo and a folder each give count 0 and empty text, the same as an
    // empty default.
    for (const std::string& notAFile : {std::string("/dev/urandom"), std::string("/dev/zero"), fifo, dir.path()}) {
        const ProfileString result = ReadProfileString(notAFile, "VURIRUV", "DestPath", "", 255);
        EXPECT_EQ(result.count, 0) << notAFile;
        EXPECT_EQ(result.text, "") << notAFile;
    }

    const std::string profile = dir.path() + "/win.ini";
    const std::string entry = "[VURIRUV]\nDestPath=/opt/calmora\n";
    // The entry, then a comment line of x's sized so that the whole file is exactly size bytes;
    // the ';' and the final newline take the other 2.
    const auto padded = [&](std::size_t size) {
        return entry + ";" + std::string(size - entry.size() - 2, 'x') + "\n";
    };
    // A file of exactly kMaxProfileSize bytes is read, and one byte more turns it away, so the
    // bound is inclusive.
    WriteFile(profile, padded(kMaxProfileSize));
    ASSERT_EQ(std::filesystem::file_size(profile), kMaxProfileSize);
    EXPECT_EQ(ReadProfileString(profile, "VURIRUV", "DestPath", "", 255).text, "/opt/calmora");
    WriteFile(profile, padded(kMaxProfileSize + 1));
    EXPECT_EQ(ReadProfileString(profile, "VURIRUV", "DestPath", "", 255).count, 0);
}

TEST(ReadProfileString, CutsTheValueToTheBufferLessOne) {
    const TempDir dir;
    const std::string profile = dir.path() + "/win.ini";
    // Pattern's 300 bytes are mapped onto a to z, so the value holds no blanks, quotes or line
    // breaks that the profile rules would alter.
    const std::string value = test::Pattern(300, 1);
    std::string printable;
    for (char c : value) {
        printable += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    }
    // Lengths 254, 255 and 300 all give 254 characters: a buffer of 255 keeps one place back. A
    // quoted value is cut the same way, even when its closing quote lies past the cut.
    for (const std::size_t length : {254u, 255u, 300u}) {
        for (const std::string quote : {"", "\""}) {
            WriteFile(profile, "[VURIRUV]\nDestPath=" + quote + printable.substr(0, length) + quote + "\n");
            const ProfileString result = ReadProfileString(profile, "VURIRUV", "DestPath", "", 255);
            EXPECT_EQ(result.count, 254) << length << quote;
            EXPECT_EQ(result.text, printable.substr(0, 254)) << length << quote;
        }
    }
}

TEST(ProfileLocation, ExplicitFileThenXdgConfigThenHome) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    // An empty CALMORA_PROFILE is passed over like an unset one, and a relative XDG_CONFIG_HOME is
    // ignored in favour of HOME/.config.
    const Case cases[] = {
        {{{"CALMORA_PROFILE", "/etc/calmora.ini"}, {"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}},
         "/etc/calmora.ini"},
        {{{"CALMORA_PROFILE", ""}, {"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/win.ini"},
        {{{"XDG_CONFIG_HOME", "relative/cfg"}, {"HOME", "/home/u"}}, "/home/u/.config/win.ini"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/win.ini"},
    };
    for (const auto& c : cases) {
        // Names absent from the case's map give nullptr, as getenv does for an unset variable.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(ProfileLocation(lookup), c.expected);
    }
}

}  // namespace
}  // namespace calmora::update
