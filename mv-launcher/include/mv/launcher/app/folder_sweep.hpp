#pragma once
// The once-over of a launcher folder that the start has just closed to others: which of its entries are the
// launcher's, and what becomes of another user's entry found there.

#include <filesystem>
#include <string>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"
#include "mv/platform/folder_trust.hpp"
#include "mv/platform/private_tree.hpp"

namespace mv::home {
class Layout;
}  // namespace mv::home

namespace mv::launcher {

// Goes through each folder of the launcher's that `trust` made private at this start (see
// platform::make_tree_private): the fixed folders whole, the home and data folders for the launcher's own
// files. Another user's entry is removed where the launcher makes it again (remade_rule) and set aside
// everywhere else. A file of the player's that others could write is removed where the launcher makes it
// again; everywhere else it is given a new file of the player's alone with the same bytes, and the start is
// refused once, naming it, for the player to look at. The files the launcher reads get the same in a folder
// that is private already, at every start, and a new file once from the first start of this build. A secret others could read or hold under a second name gets a new file, a key a new
// key (the account sealed again under it), and the web view's profile goes when others could reach into it;
// removed Mojang files take the marker of what is complete with them. Returns the lines for the log, after
// `before` (what the start did on the way, such as setting aside what stood at a note's name), or the refusal,
// which tells them too: the start must not go on, and the next one goes through the folders again.
Result<std::vector<std::string>> sweep_made_private(const platform::EnvReader& env, const platform::FolderTrust& trust,
                                                    std::vector<std::string> before = {});

}  // namespace mv::launcher
