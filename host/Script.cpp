/*
 * Parses script text line by line into ScriptActions, each holding a time, a member name from the
 * member table, and an optional argument. Lines are split on newlines, and any trailing carriage
 * return is removed. Blank lines and comment lines are skipped. Any other line must start with
 * decimal digits followed by a blank and a known member; if not, parsing throws with the line
 * number.
 */
#include "Script.h"

#include "Members.h"

#include <stdexcept>

namespace calmora::host {

bool IsScriptMember(const std::string& m) { return FindMember(m) != nullptr; }

std::vector<ScriptAction> ParseScript(const std::string& text) {
    std::vector<ScriptAction> out;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    // The <= test lets the text after the last newline, even when empty, be looked at once. The
    // checks against text.size() end the loop there.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t i = line.find_first_not_of(" \t");
        // Blanks before # are allowed, so an indented comment is still skipped.
        if (i == std::string::npos || line[i] == '#') {
            if (end == text.size()) break;
            continue;
        }
        auto fail = [&](const std::string& why) {
            throw std::runtime_error("script line " + std::to_string(lineNo) + ": " + why + ": " + line);
        };
        std::size_t j = i;
        while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
        if (j == i || j >= line.size() || (line[j] != ' ' && line[j] != '\t')) fail("expected '<ms> <member>'");
        ScriptAction a;
        // Digits only, so the sum cannot go negative; stop before it passes the limit.
        for (std::size_t d = i; d < j; ++d) {
            // Example: "1500 Pause" builds 1, 15, 150, 1500. The check after each digit throws as
            // soon as the value passes kMaxScriptMs.
            a.atMs = a.atMs * 10 + (line[d] - '0');
            if (a.atMs > kMaxScriptMs) fail("time out of range (at most " + std::to_string(kMaxScriptMs) + " ms)");
        }
        std::size_t k = line.find_first_not_of(" \t", j);
        if (k == std::string::npos) fail("missing member");
        std::size_t m = line.find_first_of(" \t", k);
        a.member = line.substr(k, m == std::string::npos ? std::string::npos : m - k);
        if (!IsScriptMember(a.member)) fail("unknown member '" + a.member + "'");
        // The argument is everything after the first blank that follows the member. "100 AsanaNaME
        // Tree" therefore keeps " Tree", and a trailing blank gives an empty argument.
        if (m != std::string::npos) a.argument = line.substr(m + 1);
        out.push_back(std::move(a));
        if (end == text.size()) break;
    }
    return out;
}

}  // namespace calmora::host
