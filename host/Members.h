// The control's members the host calls, by name: one table for the script, the lesson, the window,
// the status line and the command line. Calls go through IVideoCntl::Invoke with these dispatch ids.
#pragma once

#include <calmora/sync.h>

#include <array>
#include <string_view>

namespace calmora::host {

enum class MemberKind {
    Property,   // a property put with one argument
    Start,      // starts an asana (a script line may name it as the argument)
    Transport,  // acts on what plays, no argument
};

struct Member {
    std::string_view name;
    int dispid;
    MemberKind kind;
};

inline constexpr std::array<Member, 8> kMembers = {{
    {"Resourcedir", dispid::Resourcedir, MemberKind::Property},
    {"AsanaNaME", dispid::AsanaNaME, MemberKind::Property},
    {"fileOpen", dispid::fileOpen, MemberKind::Start},
    {"Preview", dispid::Preview, MemberKind::Start},
    {"Ppreview", dispid::Ppreview, MemberKind::Start},
    {"Pause", dispid::Pause, MemberKind::Transport},
    {"Start", dispid::Start, MemberKind::Transport},
    {"StopPlay", dispid::StopPlay, MemberKind::Transport},
}};

// The member of that name (spelt exactly), or null.
constexpr const Member* FindMember(std::string_view name) {
    for (const Member& m : kMembers)
        if (m.name == name) return &m;
    return nullptr;
}

// The member with that dispatch id; the ids the host uses are all in the table.
constexpr const Member& MemberById(int id) {
    for (const Member& m : kMembers)
        if (m.dispid == id) return m;
    return kMembers[0];  // not reached for the ids above
}

}  // namespace calmora::host
