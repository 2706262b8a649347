// The door's own name and its author's, in the forms the titles and the
// front screen show them.
#pragma once

namespace door {

constexpr char kDoorName[] = "Cyclone";
constexpr char kDoorNameLower[] = "cyclone";
constexpr char kDoorNameAlternating[] = "CyClOnE";
constexpr char kAuthorHandle[] = "Kestrel";
// The first title has two characters less room for the group than the
// second, so it carries the group's short form.
constexpr char kGroupShort[] = "Gale Co";
constexpr char kGroup[] = "Gale Crew";
// Row 8 of the front screen has room for 18 characters here.
constexpr char kGroupProductions[] = "Gale Crew Studios";

}  // namespace door
