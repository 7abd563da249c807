// The folder the programs run in. The DOS programs read and write their files
// by bare name in the current folder. Installed, that folder is often one
// without them (the home folder of a desktop menu), and the installed data
// files are read-only, so SOUND.CFG cannot go beside them. Then the programs
// run in a per-user show folder instead: $XDG_DATA_HOME/teasreel (by default
// ~/.local/share/teasreel), made on first start, holding links to the
// installed data files and a copy of the default SOUND.CFG. Where that folder
// cannot be made, the programs run in the installed data folder itself.
//
// A current folder that holds any of the show's data files (build/dist, a
// user's own copy) is used as it is.
#pragma once

// Moves into the show folder. Called by main before anything else opens a
// file; a folder that cannot be made is reported on standard error and the
// program stays in the current folder.
void enter_show_folder();

// The same for setup: when it has saved SOUND.CFG in the per-user folder, a
// last line after its own says where the file is and which command shows it.
void enter_show_folder_for_setup();

// --- the parts, for tests -----------------------------------------------------------

#include <sys/stat.h>

#include <string>

// True when folder holds any of the show's data files.
bool holds_show_data(const std::string& folder);

// $XDG_DATA_HOME/teasreel, or HOME/.local/share/teasreel; "" without a home.
std::string per_user_show_folder();

// The installed data files for the program at program_path: its own folder
// when that holds them (a build tree, an unpacked copy), else ../share/teasreel
// beside its bin folder, else the folder the build was configured to install
// them in. "" when none of them holds the data files.
std::string installed_data_folder(const std::string& program_path);

// Makes folder (and its parents) when missing, links every data file of data
// into it and copies data's SOUND.CFG unless one is there. Links that point
// elsewhere are pointed at data; files of the user's own are left alone.
// False, with a message in error, when the folder cannot be made.
bool prepare_show_folder(const std::string& folder, const std::string& data, std::string* error);

// The line setup's machine adds after setup's own: where SOUND.CFG at path
// is, when setup saved it there (it is not the file it was before: existed,
// and before from stat); "" when it is as it was (an abort, a failed save).
std::string saved_settings_line(const std::string& path, bool existed, const struct stat& before);

// The folder to run in: folder, prepared from data; where it cannot be made
// (a read-only or full home) data itself, whose SOUND.CFG is the default,
// with note saying why (else note is empty).
std::string choose_show_folder(const std::string& folder, const std::string& data, std::string* note);
